/*
 * Finds and reads freedesktop desktop entries, and starts or detects the applications behind them.
 * An entry's text passes through readGroup, which leaves values in their escaped form;
 * splitExecLine turns the Exec value into arguments, and launchDesktopEntry runs them in a
 * detached process. The D-Bus functions are a separate route: they query or activate an
 * application by its bus name, over a connection opened and closed within the call. Failures to
 * launch or to reach the bus are reported as false, without the cause.
 */
#include "JelkKit/Platform/JelkDesktopApplications.h"

#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Utilities/JelkASCII.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkPaths.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace {

// The value escapes of desktop entry strings: \s \n \t \r \\.
std::string unescapeValueImpl(const std::string& value) {
    // An unknown escape keeps its backslash, and so does a lone one at the end. splitExecLine
    // relies on this: \" in an Exec value must come through intact to be read as a quoted quote in
    // its second pass.
    std::string result;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            switch (next) {
            case 's':
                result.push_back(' ');
                break;
            case 'n':
                result.push_back('\n');
                break;
            case 't':
                result.push_back('\t');
                break;
            case 'r':
                result.push_back('\r');
                break;
            case '\\':
                result.push_back('\\');
                break;
            default:
                result.push_back('\\');
                result.push_back(next);
            }
        } else {
            result.push_back(value[i]);
        }
    }
    return result;
}

// The unlocalised keys of the [Desktop Entry] group.
std::map<std::string, std::string> readGroup(const std::filesystem::path& entry) {
    std::map<std::string, std::string> keys;
    const auto text = JelkFileIO::readFile(entry);
    if (!text) {
        return keys;
    }
    std::istringstream lines(*text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // The header must match exactly. Any other header closes the group, so keys of action
            // groups, such as their own Exec, are not mixed in.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup) {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        size_t start = equals + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
            ++start;
        }
        std::string value = line.substr(start);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
        // Localised keys such as Name[de] are dropped, and the first of several equal keys wins.
        if (key.find('[') == std::string::npos && !keys.contains(key)) {
            keys[key] = std::move(value);
        }
    }
    return keys;
}

} // namespace

namespace JelkDesktopApplications {

std::map<std::string, std::string> readDesktopEntry(const std::filesystem::path& entry) {
    return readGroup(entry);
}

std::string unescapedValue(const std::string& value) {
    return unescapeValueImpl(value);
}

std::optional<std::filesystem::path> findDesktopEntry(const std::string& fileName) {
    std::vector<std::filesystem::path> folders{JelkPaths::dataHome()};
    for (const auto& folder : JelkPaths::dataDirectories()) {
        folders.push_back(folder);
    }
    // The user's own data folder comes first, so an entry there hides a system one of the same
    // file name.
    for (const auto& folder : folders) {
        const auto candidate = folder / "applications" / fileName;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool isBusNameOwned(const std::string& busName) {
    sd_bus* bus = nullptr;
    // No reachable user bus gives the same answer as a name without an owner.
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // sd-bus stores a "b" value into an int; a bool here would be overwritten past its end.
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           &error, &reply, "s", busName.c_str()) >= 0) {
        if (sd_bus_message_read(reply, "b", &owned) < 0) {
            owned = 0;
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return owned != 0;
}

bool isProcessRunning(const std::string& name) {
    // Matches a process of the current user by its short name or by its executable's file name,
    // ignoring ASCII case. The calling process is not left out, so a program asking for its own
    // name finds itself.
    const std::string wanted = jelkASCIILowercased(name);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    const uid_t uid = ::getuid();
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string base = std::string("/proc/") + entry->d_name;
        struct stat info {};
        if (::stat(base.c_str(), &info) != 0 || info.st_uid != uid) {
            continue;
        }
        // The kernel cuts this name to 15 bytes: "long-program-name" reads as "long-program-na".
        // The executable's link is therefore tried as well.
        if (auto comm = JelkFileIO::readFile(base + "/comm")) {
            while (!comm->empty() && comm->back() == '\n') {
                comm->pop_back();
            }
            if (jelkASCIILowercased(*comm) == wanted) {
                found = true;
                break;
            }
        }
        char target[4096];
        // readlink writes no terminator, so one byte of the buffer is held back for it.
        const ssize_t length = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (length > 0) {
            target[length] = '\0';
            if (jelkASCIILowercased(std::filesystem::path(target).filename().string()) == wanted) {
                found = true;
                break;
            }
        }
    }
    ::closedir(proc);
    return found;
}

bool activate(const std::string& busName) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    // The object path of an application's well-known name: dots become slashes.
    std::string path = "/" + busName;
    // A "-" may stand in a bus name but not in an object path, hence the underscore:
    // org.example.My-App becomes /org/example/My_App.
    for (char& c : path) {
        if (c == '.') {
            c = '/';
        } else if (c == '-') {
            c = '_';
        }
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The trailing 0 is the number of entries in the a{sv} platform data, so an empty dictionary
    // is sent.
    const int result = sd_bus_call_method(bus, busName.c_str(), path.c_str(), "org.freedesktop.Application", "Activate",
                                          &error, nullptr, "a{sv}", 0);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

std::optional<std::vector<std::string>> splitExecLine(const std::string& exec, const std::string& name,
                                                      const std::string& icon, const std::string& entryPath) {
    // Two layers are undone in turn: the string escapes of the entry first, then the quoting of
    // the Exec key. Inside quotes, \\$ in the file becomes \$ here and a plain $ below. As a
    // whole, app "a b" %U --x=%% gives app, a b and --x=%.
    const std::string line = unescapeValueImpl(exec);
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool inQuotes = false;
    auto finish = [&] {
        // The flag, not the length of the text, decides whether there is an argument: "" in quotes
        // yields an empty one, while repeated blanks yield none.
        if (inArgument) {
            arguments.push_back(current);
        }
        current.clear();
        inArgument = false;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Blanks and % codes have no special meaning inside quotes and are copied as they are.
        if (inQuotes) {
            if (c == '"') {
                inQuotes = false;
            } else if (c == '\\' && i + 1 < line.size() && std::strchr("\"`$\\", line[i + 1]) != nullptr) {
                current.push_back(line[++i]);
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        if (c == '"') {
            inQuotes = true;
            inArgument = true;
            continue;
        }
        if (c == '%' && i + 1 < line.size()) {
            const char code = line[++i];
            switch (code) {
            case '%':
                current.push_back('%');
                inArgument = true;
                break;
            case 'i':
                // The icon becomes two arguments of its own, so text gathered so far is closed off
                // first. Without an icon the code vanishes.
                if (!icon.empty()) {
                    finish();
                    arguments.push_back("--icon");
                    arguments.push_back(icon);
                }
                break;
            case 'c':
                // The name is inserted after the line has been unescaped and is not scanned again,
                // so its blanks or quotes cannot split the argument.
                current += name;
                inArgument = true;
                break;
            case 'k':
                current += entryPath;
                inArgument = true;
                break;
            default:
                // File and URL codes (and deprecated ones) expand to nothing: we never pass documents.
                break;
            }
            continue;
        }
        current.push_back(c);
        inArgument = true;
    }
    // A quote left open makes the whole line unusable; no partial argument list is returned.
    if (inQuotes) {
        return std::nullopt;
    }
    finish();
    // Guarantees that a returned list has an element 0, which launchDesktopEntry takes as the
    // program.
    if (arguments.empty()) {
        return std::nullopt;
    }
    return arguments;
}

std::optional<std::vector<std::string>> execArguments(const std::filesystem::path& entry) {
    const auto keys = readGroup(entry);
    const auto exec = keys.find("Exec");
    if (exec == keys.end()) {
        return std::nullopt;
    }
    const auto nameIt = keys.find("Name");
    const auto iconIt = keys.find("Icon");
    // Exec goes in still escaped because splitExecLine unescapes it; doing it here too would eat a
    // second layer of backslashes. Name and Icon are inserted as they stand, so they are unescaped
    // here.
    return splitExecLine(exec->second, nameIt == keys.end() ? "" : unescapeValueImpl(nameIt->second),
                         iconIt == keys.end() ? "" : unescapeValueImpl(iconIt->second), entry.string());
}

bool launchDesktopEntry(const std::filesystem::path& entry) {
    auto arguments = execArguments(entry);
    if (!arguments) {
        return false;
    }
    std::filesystem::path program((*arguments)[0]);
    if (program.is_relative()) {
        if (program.has_parent_path()) {
            return false; // a relative path with folders would resolve against our current folder
        }
        auto located = JelkBinaryLocator::locate(program.string());
        if (!located) {
            return false;
        }
        program = *located;
    } else if (!JelkBinaryLocator::isExecutableFile(program)) {
        return false;
    }
    // Everything the children use is prepared before fork: only async-signal-safe calls follow it.
    std::vector<char*> argv;
    // argv points into the strings of arguments, which must not be changed or resized until the
    // fork is done. argv[0] stays as the entry wrote it, even when the program was located
    // elsewhere.
    for (auto& argument : *arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const std::string programPath = program.string();
    int statusPipe[2];
    // The pipe tells whether exec worked: a successful exec closes the write end through O_CLOEXEC
    // and the parent reads end of file, while a failed one sends its errno.
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(statusPipe[0]);
        ::close(statusPipe[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        // The second fork lets the middle process exit at once. The application is then adopted by
        // another process, so the caller never has to wait for it and no zombie is left behind.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execv(programPath.c_str(), argv.data());
            // Reached only when execv has failed; errno is saved before write can change it.
            const int error = errno;
            [[maybe_unused]] auto written = ::write(statusPipe[1], &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(statusPipe[1]);
    // The parent's copy of the write end had to be closed first, or the read below would never see
    // end of file.
    int status = 0;
    // A signal may interrupt the wait, which is then repeated; the middle process ends right after
    // its fork, so this is short.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execError = 0;
    // Blocks until the grandchild has either replaced itself or reported its error.
    const ssize_t got = ::read(statusPipe[0], &execError, sizeof execError);
    ::close(statusPipe[0]);
    // Success needs the second fork to have worked, which is exit status 0, and no errno to have
    // arrived. It says that the program was started, not that it went on to run well.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got <= 0;
}

} // namespace JelkDesktopApplications
