/*
 * Resolves resource names to files in one data folder, which for the running program is looked up
 * beside its executable. A missing folder or file gives an empty optional and not an error.
 */
#include "JelkKit/Platform/JelkBundle.h"

JelkBundle::JelkBundle(std::optional<std::filesystem::path> resourceDirectory)
    : resourceDirectory_(std::move(resourceDirectory)) {}

const JelkBundle& JelkBundle::main() {
    // Worked out on the first call and kept for the life of the program, so a folder created later
    // is not noticed.
    static const JelkBundle bundle = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return JelkBundle(std::nullopt);
        }
        // /opt/app/bin/tool gives /opt/app/share/harbrix; the ".." is removed from the text alone,
        // without asking the file system.
        const auto resources = (executable.parent_path() / ".." / "share" / "harbrix").lexically_normal();
        if (!std::filesystem::is_directory(resources, error)) {
            return JelkBundle(std::nullopt);
        }
        return JelkBundle(resources);
    }();
    return bundle;
}

std::optional<std::filesystem::path> JelkBundle::url(const std::string& name, const std::string& extension) const {
    if (!resourceDirectory_) {
        return std::nullopt;
    }
    const auto path = *resourceDirectory_ / (extension.empty() ? name : name + "." + extension);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}
