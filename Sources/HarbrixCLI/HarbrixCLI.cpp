#include "HarbrixCLI/HarbrixCLI.h"

#include "HarbrixCLI/HarbrixCLIText.h"
#include "HarbrixCore/Models/BrixRuleModels.h"
#include "HarbrixCore/Models/FirewallModeAndProfile.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/System/JelkSuiteCLIBridge.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <cstdio>
#include <functional>
#include <map>

namespace {

// Thrown to end the command with an error; caught once in run().
struct CLIError {
    std::string message;
    int exitCode;
};

bool jsonMode = false;

void printLine(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void printRecord(const nlohmann::json& record) {
    printLine(stdout, HarbrixCLI::encodeJSON(record));
}

void emitError(const std::string& message) {
    if (jsonMode) {
        printRecord({{"ok", false}, {"error", message}, {"summary", message}});
    } else {
        printLine(stderr, "Error: " + message);
    }
}

// A write the store could not make is reported, never printed as success. A policy found damaged only by the
// write (whose rules opening left unread) is reported as opening reports it.
void requireWritten(const BrixStoreService& store, const BrixStoreWriteResult& result) {
    if (const auto error = store.openingError()) {
        throw CLIError{"Could not open the policy: " + error->englishDescription(), 1};
    }
    if (result) {
        throw CLIError{"Could not save the policy: " + result->englishDescription(), 1};
    }
}

void postChanged() {
    JelkSuiteCLIBridge::postDataChanged(JelkSuiteApp::harbrix);
}

// The element after the command that does not begin with a hyphen.
std::optional<std::string> argumentOf(const std::vector<std::string>& rest) {
    for (const auto& element : rest) {
        if (element.empty() || element[0] != '-') {
            return element;
        }
    }
    return std::nullopt;
}

void status(BrixStoreService& store) {
    // Read in place: the policy may hold a hundred thousand rules, of which only the count is shown.
    std::string profileName = "Default";
    FirewallOperationMode operationMode = FirewallOperationMode::alert;
    const auto ruleCount = static_cast<std::int64_t>(store.ruleCount());
    store.read([&](const BrixPolicySnapshot& snapshot) {
        for (const auto& profile : snapshot.profiles) {
            if (profile.id == snapshot.settings.activeProfileID) {
                profileName = profile.name;
                break;
            }
        }
        operationMode = snapshot.settings.operationMode;
    });
    const std::string mode = rawValue(operationMode);
    const std::string summary = "Harbrix: mode=" + mode + " \u00B7 profile=" + profileName + " \u00B7 " +
                                std::to_string(ruleCount) + " rule(s)";
    if (jsonMode) {
        printRecord({{"ok", true},
                     {"mode", mode},
                     {"isLockdown", operationMode == FirewallOperationMode::lockdown},
                     {"profile", profileName},
                     {"ruleCount", ruleCount},
                     {"summary", summary}});
    } else {
        printLine(stdout, summary);
    }
}

void lockdown(BrixStoreService& store, const std::optional<std::string>& argument) {
    const std::string word = argument ? jelkLowercased(*argument) : "toggle";
    const bool on = word == "on" || word == "enable" || word == "1" || word == "true";
    const bool off = word == "off" || word == "disable" || word == "0" || word == "false";
    if (!on && !off && word != "toggle") {
        throw CLIError{"Usage: harbrix lockdown [on|off|toggle] [--json]", 2};
    }
    // The new mode follows from the mode on disk at the moment of writing, not from an older read.
    FirewallOperationMode next = FirewallOperationMode::alert;
    requireWritten(store, store.updateSettings([&](BrixSettings& settings) {
        const auto current = settings.operationMode;
        if (on) {
            next = FirewallOperationMode::lockdown;
        } else if (off) {
            next = current == FirewallOperationMode::lockdown ? FirewallOperationMode::alert : current;
        } else {
            next = current == FirewallOperationMode::lockdown ? FirewallOperationMode::alert
                                                              : FirewallOperationMode::lockdown;
        }
        settings.operationMode = next;
    }));
    postChanged();
    const bool isLockdown = next == FirewallOperationMode::lockdown;
    const std::string summary = isLockdown ? "Harbrix Panic Lockdown ENABLED."
                                           : "Harbrix Panic Lockdown DISABLED (mode: " + rawValue(next) + ").";
    if (jsonMode) {
        printRecord({{"ok", true}, {"isLockdown", isLockdown}, {"mode", rawValue(next)}, {"summary", summary}});
    } else {
        printLine(stdout, summary);
    }
}

void mode(BrixStoreService& store, const std::optional<std::string>& argument) {
    if (!argument) {
        throw CLIError{"Usage: harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]", 2};
    }
    const std::string word = jelkLowercased(*argument);
    std::optional<FirewallOperationMode> chosen;
    if (word == "alert" || word == "ask") {
        chosen = FirewallOperationMode::alert;
    } else if (word == "allow" || word == "silentallow" || word == "silent-allow") {
        chosen = FirewallOperationMode::silentAllow;
    } else if (word == "deny" || word == "block" || word == "silentdeny" || word == "silent-deny" ||
               word == "silentblock") {
        chosen = FirewallOperationMode::silentDeny;
    } else if (word == "lockdown" || word == "panic") {
        chosen = FirewallOperationMode::lockdown;
    }
    if (!chosen) {
        throw CLIError{"Unknown firewall mode '" + word + "'. Expected: alert, silentAllow, silentDeny, lockdown.", 2};
    }
    requireWritten(store, store.updateSettings([&](BrixSettings& settings) { settings.operationMode = *chosen; }));
    postChanged();
    const std::string summary = "Harbrix mode set to " + localizedTitle(*chosen, JelkLanguage::en) + ".";
    if (jsonMode) {
        printRecord({{"ok", true}, {"mode", rawValue(*chosen)}, {"summary", summary}});
    } else {
        printLine(stdout, summary);
    }
}

void profile(BrixStoreService& store, const std::optional<std::string>& argument) {
    const std::string trimmed = argument ? jelkTrimmed(*argument) : "";
    if (trimmed.empty()) {
        throw CLIError{"Usage: harbrix profile <profile-name-or-id> [--json]", 2};
    }
    const std::string query = jelkLowercased(trimmed);
    std::vector<FirewallProfile> profiles;
    store.read([&](const BrixPolicySnapshot& snapshot) { profiles = snapshot.profiles; });
    const FirewallProfile* match = nullptr;
    for (const auto& candidate : profiles) {
        const std::string id = jelkLowercased(candidate.id.uuidString());
        const std::string name = jelkLowercased(candidate.name);
        if (id.starts_with(query) || name == query || name.find(query) != std::string::npos) {
            match = &candidate;
            break;
        }
    }
    if (match == nullptr) {
        throw CLIError{"Profile '" + trimmed + "' not found.", 1};
    }
    requireWritten(store, store.updateSettings([&](BrixSettings& settings) {
        settings.activeProfileID = match->id;
        settings.operationMode = match->recommendedMode;
    }));
    postChanged();
    const std::string summary =
        "Harbrix switched to profile '" + match->name + "' (" + rawValue(match->recommendedMode) + ").";
    if (jsonMode) {
        printRecord(
            {{"ok", true}, {"profile", match->name}, {"mode", rawValue(match->recommendedMode)}, {"summary", summary}});
    } else {
        printLine(stdout, summary);
    }
}

void block(BrixStoreService& store, const std::optional<std::string>& argument) {
    const std::string process = argument ? jelkTrimmed(*argument) : "";
    if (process.empty()) {
        throw CLIError{"Usage: harbrix block <process-name> [--json]", 2};
    }
    BrixRule rule;
    rule.id = JelkUUID::random();
    rule.name = "CLI Block: " + process;
    rule.isEnabled = true;
    rule.priority = 10;
    rule.processPattern = process;
    rule.requireValidSignature = false;
    rule.direction = BrixRuleDirection::outbound;
    rule.action = BrixRuleAction::deny;
    rule.endpointScope = BrixEndpointScope::anyHost();
    rule.portScope = BrixPortScope::anyPort();
    rule.transportProtocol = BrixTransportProtocol::any;
    rule.lifetime = BrixRuleLifetime::forever();
    rule.allowInLockdown = false;
    rule.hitCount = 0;
    rule.createdAt = jelk::systemNow();
    rule.notes = "Created via harbrix CLI";
    requireWritten(store, store.upsertRule(rule));
    postChanged();
    const std::string summary = "Added outbound DENY rule for process '" + process + "' in Harbrix.";
    if (jsonMode) {
        printRecord({{"ok", true}, {"ruleID", rule.id.uuidString()}, {"process", process}, {"summary", summary}});
    } else {
        printLine(stdout, summary);
    }
}

} // namespace

namespace HarbrixCLI {

std::string encodeJSON(const nlohmann::json& record) {
    // Compact; object keys are kept sorted.
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/"; // a slash appears only inside strings in JSON text
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        printLine(stdout, HarbrixCLIText::usage());
        return 0;
    }
    const std::string command = jelkLowercased(arguments[0]);
    jsonMode = false;
    for (const auto& argument : arguments) {
        if (argument == "--json") {
            jsonMode = true;
        }
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const auto argument = argumentOf(rest);

    // Opening the store creates the policy with defaults when it is missing, whatever the command. Only a command
    // that changes the policy may put the defaults over a damaged file (keeping that file aside and saying so). The
    // rules are read and checked but only counted: `status` shows their number, and `block` reads them when it
    // adds its rule. The other commands leave them unread at opening: one that changes settings has them checked
    // while the disk takes the new version (which replaces the file only when they are sound), and one that writes
    // nothing (help, version, an unknown command) has no use for them.
    const bool countsRules = command == "status" || command == "block";
    const bool changesPolicy = command == "lockdown" || command == "mode" || command == "profile" || command == "block";
    BrixStoreService store(std::nullopt,
                           changesPolicy ? BrixStoreService::Opening::repairing : BrixStoreService::Opening::reading,
                           countsRules ? BrixStoreService::RulesAtOpening::countedOnly
                                       : BrixStoreService::RulesAtOpening::checkedWhenWritten);
    const std::map<std::string, std::function<void()>> storeCommands = {
        {"status", [&] { status(store); }},         {"lockdown", [&] { lockdown(store, argument); }},
        {"mode", [&] { mode(store, argument); }},   {"profile", [&] { profile(store, argument); }},
        {"block", [&] { block(store, argument); }},
    };
    try {
        if (command == "-h" || command == "--help" || command == "help") {
            printLine(stdout, HarbrixCLIText::usage());
        } else if (command == "-v" || command == "--version" || command == "version") {
            printLine(stdout, HarbrixCLIText::versionLine());
        } else if (const auto found = storeCommands.find(command); found != storeCommands.end()) {
            // A policy that could not be opened, or was replaced by the defaults, is reported, never shown or
            // changed as if the defaults were it.
            if (const auto error = store.openingError()) {
                throw CLIError{"Could not open the policy: " + error->englishDescription(), 1};
            }
            found->second();
        } else {
            throw CLIError{"Unknown command '" + command + "'. Run `harbrix --help`.", 2};
        }
    } catch (const CLIError& error) {
        emitError(error.message);
        return error.exitCode;
    }
    return 0;
}

} // namespace HarbrixCLI
