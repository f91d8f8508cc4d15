/*
 * Builds command lines for the privileged helper, nft, pkcheck and pkexec, runs them, and turns
 * their exit codes and text into statuses or errors. Changes pass through runPrivilegedHelper,
 * which throws on a non-zero exit, while reads catch what the runner throws and report a state
 * instead. Each of these runs ends in run, so one configured runner can stand in for the system's.
 * Applying an anchor depends on its validation passing first; inspecting one joins that validation
 * with a read of the kernel table and, when a table is loaded, a comparison with the anchor file.
 * Signals to processes are direct system calls and bypass the runner.
 */
#include "HarbrixCore/Services/MacFirewallEnforcerService.h"

#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "JelkKit/Platform/JelkBinaryLocator.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkError.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <charconv>
#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef HARBRIX_HELPER_INSTALL_PATH
// Used only when the build does not define the path itself. It reaches the rest of the code
// through installedHelperPath, the default of Configuration::helperPath.
#define HARBRIX_HELPER_INSTALL_PATH "/usr/local/libexec/harbrix/harbrix-privileged-helper"
#endif

namespace {

constexpr const char* validationPassedMessage = "nft -c syntax validation passed cleanly.";
// The kernel table the helper installs the anchor as (the helper translates with the same name).
constexpr std::string_view anchorTableName = "harbrix";

bool contains(const std::string& text, std::string_view word) {
    return text.find(word) != std::string::npos;
}

// Splits at line feeds and drops empty pieces: "a\n\nb" gives "a" from 0 to 1, nothing at 2, then
// "b" from 3 to the end at 4.
std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A start equal to the size is still allowed: it happens for empty text or after a final line
    // feed, finds nothing and adds no line. The next start is then past the size and ends the
    // loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // Since a character other than a blank exists here, the search from the back finds one too.
    // For " \t/a " first is 2 and the last is 3, so the length is 2 and the result "/a".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::filesystem::path MacFirewallEnforcerService::installedHelperPath() {
    return HARBRIX_HELPER_INSTALL_PATH;
}

MacFirewallEnforcerService::MacFirewallEnforcerService() : MacFirewallEnforcerService(Configuration{}) {}

MacFirewallEnforcerService::MacFirewallEnforcerService(Configuration configuration)
    : configuration_(std::move(configuration)) {}

bool MacFirewallEnforcerService::signal(std::int32_t pid, int signalNumber) const {
    // kill gives 0 and negative numbers a wider meaning (the caller's own process group, another
    // group, or every process it may signal), and 1 is the init process. Our own pid is refused so
    // that the application cannot stop or end itself.
    if (pid < 2 || pid == ::getpid()) {
        return false;
    }
    return ::kill(pid, signalNumber) == 0;
}

// Gives false both when the process cannot be confirmed as the expected one and when the kernel
// refuses the signal; callers cannot tell the two apart.
bool MacFirewallEnforcerService::signalSameProcess(std::int32_t pid, std::uint64_t expectedStartTime,
                                                   int signalNumber) const {
    if (pid < 2 || pid == ::getpid()) {
        return false;
    }
    // While the pidfd is open it names this one process even if the pid is reused, so the start time read after
    // opening it and the signal sent through it concern the same process.
    const JelkFileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // No descriptor means the process is already gone or the kernel would not open it. There is no
    // fallback to kill, which would go by the number alone.
    if (!pidfd.valid()) {
        return false;
    }
    // The start time read is optional, and an empty one differs from any expected value, so an
    // unreadable start time also ends here without a signal.
    if (readProcessStartTime(pid) != expectedStartTime) {
        return false;
    }
    // With no siginfo given the kernel fills it in as kill would. The signal goes to the process
    // the descriptor holds, so a reuse of the pid after the comparison does no harm.
    return ::syscall(SYS_pidfd_send_signal, pidfd.get(), signalNumber, nullptr, 0) == 0;
}

bool MacFirewallEnforcerService::freezeProcess(std::int32_t pid, std::uint64_t expectedStartTime) const {
    return signalSameProcess(pid, expectedStartTime, SIGSTOP);
}
bool MacFirewallEnforcerService::thawProcess(std::int32_t pid, std::uint64_t expectedStartTime) const {
    return signalSameProcess(pid, expectedStartTime, SIGCONT);
}
// SIGTERM can be caught or ignored, so true means that the signal was sent, not that the process
// has ended. SIGSTOP in freezeProcess cannot be.
bool MacFirewallEnforcerService::terminateProcess(std::int32_t pid, std::uint64_t expectedStartTime) const {
    return signalSameProcess(pid, expectedStartTime, SIGTERM);
}

bool MacFirewallEnforcerService::freezeProcess(std::int32_t pid) const {
    return signal(pid, SIGSTOP);
}
bool MacFirewallEnforcerService::thawProcess(std::int32_t pid) const {
    return signal(pid, SIGCONT);
}
bool MacFirewallEnforcerService::terminateProcess(std::int32_t pid) const {
    return signal(pid, SIGTERM);
}

// A configured answer wins over the effective user id. It decides whether the helper is started
// directly or through pkexec, and so which exit codes are read as pkexec's.
bool MacFirewallEnforcerService::runsAsRoot() const {
    return configuration_.runsAsRoot.value_or(::geteuid() == 0);
}

JelkProcessResult MacFirewallEnforcerService::run(JelkProcessRequest request) const {
    // Set here for every tool because callers parse the output as a whole: a shortened list or
    // state answer would be misread.
    request.captureFullStdout = true;
    if (configuration_.runner) {
        return configuration_.runner->run(request);
    }
    return JelkProcessRunner::system().run(request);
}

// Returns only after an exit status of 0, so callers that ignore the result still learn of a
// failure through the exception.
JelkProcessResult MacFirewallEnforcerService::runPrivilegedHelper(std::vector<std::string> arguments,
                                                                  std::optional<std::string> standardInput) const {
    JelkProcessRequest request{.executable = configuration_.helperPath,
                               .arguments = std::move(arguments),
                               .standardInput = std::move(standardInput)};
    if (!runsAsRoot()) {
        // pkexec takes the program to run as its first argument: {"apply"} becomes pkexec, helper
        // path, "apply". The path is put in front before the executable is replaced.
        request.arguments.insert(request.arguments.begin(), configuration_.helperPath.string());
        request.executable = pkexecPath;
    }
    auto result = run(std::move(request));
    // This status has its special meaning only for a helper started through pkexec. When this
    // process is root, the same number falls through to the general error below.
    if (!runsAsRoot() && result.exitCode == helperUnsafeInstallExit) {
        const std::string words = jelkTrimmed(result.stderrString());
        throw JelkError(std::string(unsafeHelperEnglish) + "\n" + words,
                        std::string(unsafeHelperTurkish) + "\n" + words, "com.quillmoss.harbrix.helper",
                        helperUnsafeInstallExit);
    }
    // This also covers pkexec's own statuses, so a dismissed consent prompt reaches the caller as
    // a non-zero exit.
    if (result.exitCode != 0) {
        throw JelkProcessError::nonZeroExit(result.exitCode, result.stderrString());
    }
    return result;
}

ALFSystemStatus MacFirewallEnforcerService::readALFStatus() const {
    ALFSystemStatus status{};
    status.lastCheckedAt = configuration_.clock();
    if (!JelkBinaryLocator::isExecutableFile(configuration_.helperPath)) {
        status.isEnabled = false;
        status.stealthModeEnabled = false;
        status.blockAllIncoming = false;
        status.registeredAppsCount = 0;
        status.rawSummary = "harbrix-privileged-helper not available";
        return status;
    }
    // Reading needs no rights: the helper reads its world-readable state file as the calling user.
    std::vector<std::string> answers;
    // The order of the verbs fixes the index at which each answer is read below: 0 global state, 1
    // stealth mode, 2 block all, 3 the applications.
    for (const char* verb : {"get-global-state", "get-stealth-mode", "get-block-all", "list-apps"}) {
        try {
            answers.push_back(run({.executable = configuration_.helperPath, .arguments = {verb}}).stdoutString());
        } catch (const std::exception&) {
            // An empty answer holds the place of a verb whose run threw, so the later indexes stay
            // right. It reads as off, or as no applications.
            answers.emplace_back();
        }
    }
    // Looking for "enabled" is enough to tell the two words apart, as "disabled" does not contain
    // it. The text is lower-cased first so that capitals do not matter.
    status.isEnabled = contains(jelkLowercased(answers[0]), "enabled");
    const std::string stealth = jelkLowercased(answers[1]);
    status.stealthModeEnabled = contains(stealth, "enabled") || contains(stealth, "mode is on");
    status.blockAllIncoming = contains(jelkLowercased(answers[2]), "enabled");
    std::int64_t applications = 0;
    for (const auto& line : nonEmptyLines(answers[3])) {
        // A line counts once even when both tests hold. Leading blanks are trimmed before the
        // second test, so an indented "  /usr/bin/curl" counts.
        if (contains(line, "ALF") || trimmedSpacesAndTabs(line).starts_with("/")) {
            ++applications;
        }
    }
    status.registeredAppsCount = applications;
    std::string summary;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string part = jelkTrimmed(answers[i]);
        if (!part.empty()) {
            summary += (summary.empty() ? "" : " \u00B7 ") + part;
        }
    }
    status.rawSummary = summary;
    return status;
}

// An empty optional leaves that setting out of the command, so the helper is asked to change only
// what the caller named.
void MacFirewallEnforcerService::applyALFSetting(std::optional<bool> enableFirewall, std::optional<bool> enableStealth,
                                                 std::optional<std::string> blockAppPath) const {
    std::vector<std::string> options;
    if (enableFirewall) {
        options.insert(options.end(), {"--global-state", *enableFirewall ? "on" : "off"});
    }
    if (enableStealth) {
        options.insert(options.end(), {"--stealth-mode", *enableStealth ? "on" : "off"});
    }
    if (blockAppPath && !blockAppPath->empty()) {
        // The overload with an error code does not throw. A path that cannot be examined reads as
        // not existing and is left out like a missing one.
        std::error_code error;
        const bool exists = std::filesystem::exists(*blockAppPath, error);
        // The helper takes only a program; anything else (a folder, a device) is refused here, before the user is
        // asked for consent to a change that would fail.
        if (exists && !JelkBinaryLocator::isExecutableFile(*blockAppPath)) {
            throw JelkError("Cannot block " + *blockAppPath +
                                ": the application firewall blocks programs, and this is not an executable file.",
                            *blockAppPath + " engellenemiyor: uygulama güvenlik duvarı programları engeller ve bu, "
                                            "çalıştırılabilir bir dosya değil.",
                            "com.quillmoss.harbrix.alf", 1);
        }
        if (exists) {
            // One argument, whatever it holds; the helper checks it again before it stores it.
            options.insert(options.end(), {"--block-app", *blockAppPath});
        }
    }
    // Leaving before the helper starts spares the user a consent prompt for a change that asks
    // nothing.
    if (options.empty()) {
        return;
    }
    // The verb is added last, at the front, because the emptiness test above counts options only.
    // Turning the firewall on and stealth off gives "alf-set --global-state on --stealth-mode
    // off".
    options.insert(options.begin(), "alf-set");
    runPrivilegedHelper(std::move(options), std::nullopt);
}

MacFirewallEnforcerService::ValidationResult
MacFirewallEnforcerService::validatePFAnchorRuleset(const std::string& text) const {
    // Checked before translating, so a system without nft gets a message that names the missing
    // program rather than a failure from unshare.
    if (!JelkBinaryLocator::isExecutableFile(nftPath)) {
        return {false, std::string(nftPath) + " binary not found."};
    }
    const auto translation = JelkNFTablesTranslator::translateAnchor(text, anchorTableName);
    // Text the translator cannot turn into a script fails with the translator's own message, and
    // nft is never started.
    if (!translation.script) {
        return {false, translation.errorMessage};
    }
    JelkProcessResult result;
    try {
        // nft needs network administration rights even to check. unshare -r maps the user to root
        // in a new user namespace and -n gives it an empty network namespace, so no real rights
        // are needed. -c checks without loading, and "-f -" reads the script from standard input.
        result = run({.executable = unsharePath,
                      .arguments = {"-rn", nftPath, "-c", "-f", "-"},
                      .standardInput = *translation.script});
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    if (result.exitCode == 0) {
        return {true, validationPassedMessage};
    }
    // nft's own words are preferred; the exit code is reported only when it wrote nothing, so a
    // failure always carries a message.
    const std::string message = jelkTrimmed(result.stderrString());
    if (!message.empty()) {
        return {false, message};
    }
    return {false, "nft exited with code " + std::to_string(result.exitCode)};
}

bool MacFirewallEnforcerService::stateReadAllowedWithoutAsking() const {
    // The subject is named by pid, start time and uid, so that a pid reused in between cannot stand in for us; it
    // is the process pkexec will name when it checks the same action for its parent.
    const auto startTime = readProcessStartTime(::getpid());
    if (!startTime) {
        return false;
    }
    // polkit's form is pid, start time, user id, joined by commas: process 4242 started at tick
    // 987654 by user 1000 is "4242,987654,1000".
    const std::string subject =
        std::to_string(::getpid()) + "," + std::to_string(*startTime) + "," + std::to_string(::getuid());
    try {
        // Without --allow-user-interaction polkit never asks: an action that needs a password answers "not
        // authorized" at once.
        return run({.executable = pkcheckPath, .arguments = {"--action-id", stateReadAction, "--process", subject}})
                   .exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

// Three outcomes leave loadedRuleCount empty: seen (no table), refused and failed. Callers that
// must tell them apart have to look at the read field, as the count alone does not say.
MacFirewallEnforcerService::KernelState MacFirewallEnforcerService::readKernelState(StateReadConsent consent) const {
    // Without the helper nothing of ours can be loaded, and pkexec is not asked to run a program that is not there.
    if (!JelkBinaryLocator::isExecutableFile(configuration_.helperPath)) {
        return {PFKernelStateRead::seen, std::nullopt, std::nullopt};
    }
    JelkProcessRequest request{.executable = configuration_.helperPath, .arguments = {"state"}};
    if (!runsAsRoot()) {
        // Ends as refused before pkexec starts, so a background read cannot bring up a password
        // prompt. With mayAsk the polkit check is skipped and pkexec may ask.
        if (consent == StateReadConsent::withoutAsking && !stateReadAllowedWithoutAsking()) {
            return {PFKernelStateRead::refused, std::nullopt, std::nullopt};
        }
        // Both insertions go to the front, so the later one ends up first: pkexec,
        // "--disable-internal-agent", helper path, "state". The option has to stand before the
        // program, or the helper would receive it.
        request.arguments.insert(request.arguments.begin(), configuration_.helperPath.string());
        if (consent == StateReadConsent::withoutAsking) {
            // Polkit allowed it a moment ago; should that change in between, pkexec must not fall back to asking
            // for a password on the terminal the application was started from.
            request.arguments.insert(request.arguments.begin(), "--disable-internal-agent");
        }
        request.executable = pkexecPath;
    }
    JelkProcessResult result;
    try {
        result = run(std::move(request));
    } catch (const std::exception&) {
        return {PFKernelStateRead::failed, std::nullopt, std::nullopt};
    }
    // pkexec's own statuses: 126 the user dismissed the prompt, 127 not authorized (the helper uses 0 to 3).
    if (!runsAsRoot() && (result.exitCode == 126 || result.exitCode == 127)) {
        return {PFKernelStateRead::refused, std::nullopt, std::nullopt};
    }
    if (!runsAsRoot() && result.exitCode == helperUnsafeInstallExit) {
        // The helper's words are kept here so that inspectPFAnchorStatus can pass on why it
        // refused, unlike the other refusals, which carry no text.
        return {PFKernelStateRead::refused, std::nullopt, std::nullopt, jelkTrimmed(result.stderrString())};
    }
    if (result.exitCode != 0) {
        return {PFKernelStateRead::failed, std::nullopt, std::nullopt};
    }
    const std::string answer = jelkTrimmed(result.stdoutString());
    if (answer == "not loaded") {
        return {PFKernelStateRead::seen, std::nullopt, std::nullopt};
    }
    // "loaded N DIGEST"; a helper installed before the digest was kept answers "loaded N".
    constexpr std::string_view prefix = "loaded ";
    if (!answer.starts_with(prefix)) {
        return {PFKernelStateRead::failed, std::nullopt, std::nullopt};
    }
    const std::string_view rest = std::string_view(answer).substr(prefix.size());
    // For "loaded 12 DIGEST" the rest is "12 DIGEST", the space is at 2 and the digits are "12".
    // Without a space, npos makes substr take the whole rest, which is the older answer.
    const std::size_t space = rest.find(' ');
    const std::string_view digits = rest.substr(0, space);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // The number must fill the whole field: "12x" stops early, an empty field and a value too
    // large for 64 bits give an error, and a negative count is refused.
    if (error != std::errc() || end != digits.data() + digits.size() || count < 0) {
        return {PFKernelStateRead::failed, std::nullopt, std::nullopt};
    }
    KernelState state{PFKernelStateRead::seen, count, std::nullopt};
    if (space != std::string_view::npos) {
        const std::string_view digest = rest.substr(space + 1);
        // Exactly 64 lower-case hexadecimal digits are accepted. Anything else fails the whole
        // read, rather than falling back to the count as if no digest had been given.
        if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
            return {PFKernelStateRead::failed, std::nullopt, std::nullopt};
        }
        state.digest = std::string(digest);
    }
    return state;
}

// An unloaded table or an anchor text that does not parse matches nothing. The rule count is
// compared only when the kernel state has no digest.
bool MacFirewallEnforcerService::tableMatchesAnchor(const KernelState& kernel, const std::string& anchorText) {
    if (!kernel.loadedRuleCount) {
        return false;
    }
    const auto parsed = JelkNFTablesTranslator::parseAnchor(anchorText);
    if (!parsed.rules) {
        return false;
    }
    if (kernel.digest) {
        // The text is brought into the canonical table form before hashing, so the comparison is
        // between tables and not between spellings of the anchor.
        return *kernel.digest ==
               JelkNFTablesTranslator::tableDigest(JelkNFTablesTranslator::canonicalTable(*parsed.rules));
    }
    return *kernel.loadedRuleCount == static_cast<std::int64_t>(parsed.rules->size());
}

PFAnchorStatus MacFirewallEnforcerService::inspectPFAnchorStatus(const PFAnchorGenerator::CompiledAnchor& compiled,
                                                                 StateReadConsent consent) const {
    // The result is only reported: a failed validation does not stop the kernel read, since an
    // earlier anchor may still be loaded.
    const auto validation = validatePFAnchorRuleset(compiled.rulesetText);
    // A refused or failed read proves nothing is loaded no more than it proves the opposite; only a table the
    // kernel was seen to hold counts as installed.
    const KernelState kernel = readKernelState(consent);
    PFAnchorStatus status{};
    status.anchorName = std::string(PFAnchorGenerator::anchorName);
    status.isPFEnabled = kernel.loadedRuleCount.has_value();
    // This is the count of the rules just compiled, while loadedRuleCount below comes from the
    // kernel; they differ when the rules changed after the last load.
    status.activeAnchorRuleCount = compiled.blockRuleCount;
    status.lastValidationPassed = validation.passed;
    status.lastValidationMessage = validation.message;
    status.generatedRuleset = compiled.rulesetText;
    // 0 stands for an empty table as well as for none or an unread one; isPFEnabled and
    // kernelStateRead tell these apart.
    status.loadedRuleCount = kernel.loadedRuleCount.value_or(0);
    status.kernelStateRead = kernel.read;
    status.isHelperMissing = !JelkBinaryLocator::isExecutableFile(configuration_.helperPath);
    status.helperRefusal = kernel.helperRefusal;
    if (status.isPFEnabled) {
        // An anchor file that cannot be read becomes empty text, and the match is then judged
        // against that.
        status.loadedRuleset = JelkFileIO::readFile(configuration_.anchorFilePath).value_or(std::string());
        status.loadedRulesMatchAnchor = tableMatchesAnchor(kernel, status.loadedRuleset);
    }
    return status;
}

void MacFirewallEnforcerService::applyPFAnchor(const PFAnchorGenerator::CompiledAnchor& compiled) const {
    const auto validation = validatePFAnchorRuleset(compiled.rulesetText);
    // Throwing here, before the helper is started, means rejected rules never lead to a consent
    // prompt and leave the loaded table as it was.
    if (!validation.passed) {
        const std::string description = "PF syntax check failed: " + validation.message;
        throw JelkError(description, description, "com.quillmoss.harbrix.pf", 1);
    }
    runPrivilegedHelper({"apply"}, compiled.rulesetText);
}

void MacFirewallEnforcerService::flushPFAnchor() const {
    runPrivilegedHelper({"flush"}, std::nullopt);
}
