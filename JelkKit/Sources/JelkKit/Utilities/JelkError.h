#pragma once

#include <stdexcept>
#include <string>

// The kit's error family. Every error the system throws carries an English and a Turkish description; what()
// gives the English one. Specific errors derive from it and fill domain and code where the system defines them.
class JelkError : public std::runtime_error {
public:
    JelkError(std::string english, std::string turkish, std::string domain = "com.quillmoss.jelk", int code = 0)
        : std::runtime_error(english), english_(std::move(english)), turkish_(std::move(turkish)),
          domain_(std::move(domain)), code_(code) {}

    const std::string& englishDescription() const noexcept { return english_; }
    const std::string& turkishDescription() const noexcept { return turkish_; }
    // The description in the given language code: Turkish for "tr", English for every other language.
    const std::string& description(const std::string& languageCode) const noexcept {
        return languageCode == "tr" ? turkish_ : english_;
    }
    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }

private:
    std::string english_;
    std::string turkish_;
    std::string domain_;
    int code_;
};
