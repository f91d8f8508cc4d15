/*
 * Finds the program's resource folder from where its executable lies, and looks up single files in
 * it. The main bundle is built once, on the first call; when the folder cannot be found it carries
 * the version information alone, and every lookup in it gives nothing.
 */
#include "JelkKit/Utilities/JelkBundle.h"

#include "JelkKit/Utilities/JelkBuildInfo.h"

JelkBundle::JelkBundle(std::optional<std::filesystem::path> resourceDirectory, nlohmann::json infoDictionary)
    : resourceDirectory_(std::move(resourceDirectory)), infoDictionary_(std::move(infoDictionary)) {}

const JelkBundle& JelkBundle::main() {
    static const JelkBundle bundle = [] {
        const nlohmann::json info = {{"CFBundleShortVersionString", JELK_BUILD_SHORT_VERSION},
                                     {"CFBundleVersion", JELK_BUILD_NUMBER}};
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return JelkBundle(std::nullopt, info);
        }
        // For a program at /opt/x/bin/tool this gives /opt/x/share/harbrix: "bin/.." is removed as
        // text, without asking the file system.
        const auto resources = (executable.parent_path() / ".." / "share" / "harbrix").lexically_normal();
        if (!std::filesystem::is_directory(resources, error)) {
            return JelkBundle(std::nullopt, info);
        }
        return JelkBundle(resources, info);
    }();
    return bundle;
}

std::optional<std::filesystem::path> JelkBundle::url(const std::string& name, const std::string& extension) const {
    if (!resourceDirectory_) {
        return std::nullopt;
    }
    // An empty extension adds no full stop, so a name without one is looked up as it stands.
    const auto path = *resourceDirectory_ / (extension.empty() ? name : name + "." + extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}
