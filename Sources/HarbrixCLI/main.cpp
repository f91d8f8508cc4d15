#include "HarbrixCLI/HarbrixCLIText.h"

#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// One compact JSON line with sorted keys and a backslash before every forward slash.
void printJSON(const nlohmann::json& value) {
    std::string text;
    try {
        text = value.dump();
    } catch (const nlohmann::json::exception&) {
        return; // not encodable (invalid UTF-8): nothing is printed
    }
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    std::cout << escaped << '\n';
}

[[noreturn]] void emitError(const std::string& message, bool jsonMode, int exitCode) {
    if (jsonMode) {
        printJSON({{"ok", false}, {"error", message}, {"summary", message}});
    } else {
        std::cerr << "Error: " << message << '\n';
    }
    std::cout.flush();
    std::exit(exitCode);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty()) {
        std::cout << HarbrixCLIText::usage() << '\n';
        return 0;
    }
    const std::string command = jelkLowercased(arguments.front());
    const bool jsonMode = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();

    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << HarbrixCLIText::usage() << '\n';
        return 0;
    }
    if (command == "-v" || command == "--version" || command == "version") {
        std::cout << HarbrixCLIText::versionLine() << '\n';
        return 0;
    }
    emitError("Unknown command '" + command + "'. Run `harbrix --help`.", jsonMode, 2);
}
