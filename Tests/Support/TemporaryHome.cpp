#include "TestSupport/TemporaryHome.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace TestSupport {

namespace {

// Sets the environment variable and gives its value before (none when it was unset).
std::optional<std::string> replaceEnvironment(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
    return saved;
}

void restoreEnvironment(const std::string& name, const std::optional<std::string>& saved) {
    if (saved) {
        ::setenv(name.c_str(), saved->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace

TemporaryDirectory::TemporaryDirectory() : owner_(::getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/harbrix-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // A forked child that ends through its destructors must not take the folder from the process still using it.
    if (::getpid() != owner_) {
        return;
    }
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

// The root is made under the old TMPDIR (the first member); from then on TMPDIR names it.
TestProgramScratch::TestProgramScratch() : savedTemporary_(replaceEnvironment("TMPDIR", directory_.path())) {}

TestProgramScratch::~TestProgramScratch() {
    restoreEnvironment("TMPDIR", savedTemporary_);
}

TemporaryHome::TemporaryHome() {
    const std::map<std::string, std::filesystem::path> values = {
        {"HOME", home()},
        {"XDG_DATA_HOME", dataHome()},
        {"XDG_CONFIG_HOME", configHome()},
        {"XDG_CACHE_HOME", home() / ".cache"},
    };
    for (const auto& [name, value] : values) {
        std::filesystem::create_directories(value);
        saved_[name] = replaceEnvironment(name, value);
    }
}

TemporaryHome::~TemporaryHome() {
    for (const auto& [name, value] : saved_) {
        restoreEnvironment(name, value);
    }
}

std::filesystem::path fixturePath(const std::string& relative) {
    return std::filesystem::path(HARBRIX_TEST_FIXTURES_DIR) / relative;
}

} // namespace TestSupport
