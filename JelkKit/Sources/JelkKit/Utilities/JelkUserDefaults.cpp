#include "JelkKit/Utilities/JelkUserDefaults.h"

#include "JelkKit/System/JelkPaths.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <fstream>

namespace {

std::mutex standardMutex;
std::string standardDomain;

std::string executableName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string("jelk") : name;
}

} // namespace

JelkUserDefaults::JelkUserDefaults(std::string domain) : domain_(std::move(domain)) {}

void JelkUserDefaults::setStandardDomain(std::string domain) {
    std::lock_guard lock(standardMutex);
    standardDomain = std::move(domain);
}

JelkUserDefaults& JelkUserDefaults::standard() {
    static JelkUserDefaults* instance = [] {
        std::lock_guard lock(standardMutex);
        return new JelkUserDefaults(standardDomain.empty() ? executableName() : standardDomain);
    }();
    return *instance;
}

std::filesystem::path JelkUserDefaults::fileURL() const {
    return JelkPaths::configHome() / "quillmoss" / (domain_ + ".json");
}

nlohmann::json JelkUserDefaults::load() const {
    const auto text = JelkFileIO::readFile(fileURL());
    if (!text) {
        return nlohmann::json::object();
    }
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

bool JelkUserDefaults::save(const nlohmann::json& all) const {
    JelkFileIO::WriteOptions options;
    options.fileMode = 0600;
    options.directoryMode = 0700;
    return !JelkFileIO::writeAtomically(fileURL(), all.dump(2) + "\n", options);
}

std::optional<nlohmann::json> JelkUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto all = load();
    const auto found = all.find(key);
    if (found == all.end()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<std::string> JelkUserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

bool JelkUserDefaults::boolean(const std::string& key, bool fallback) const {
    const auto value = object(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

bool JelkUserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    auto all = load();
    all[key] = std::move(value);
    return save(all);
}

bool JelkUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto all = load();
    all.erase(key);
    return save(all);
}
