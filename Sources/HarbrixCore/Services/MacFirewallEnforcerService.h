#pragma once

#include "HarbrixCore/Engine/PFAnchorGenerator.h"
#include "HarbrixCore/Models/ConnectionAndAlertModels.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkDate.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one place where the firewall changes the operating system: the packet-filter anchor (validated without
// rights, installed and flushed by harbrix-privileged-helper), the application firewall (kept and enforced by the
// same helper) and signals to observed processes.
//
// Operations that need administrator rights run the helper through pkexec (polkit asks for consent) or, when this
// process is already root, directly; always with a fixed verb and an argument vector, never a shell line. Rule
// text travels on the helper's standard input, so the text that was validated is the text that is installed and
// no file is left behind.
//
// Holds no mutable state: any thread may call it, calls may overlap, and every operation blocks its thread for as
// long as the tools run (including the time the user takes to answer a consent prompt).
class MacFirewallEnforcerService final {
public:
    struct ValidationResult {
        bool passed = false;
        std::string message;
        bool operator==(const ValidationResult&) const = default;
    };

    static constexpr const char* nftPath = "/usr/sbin/nft";
    static constexpr const char* unsharePath = "/usr/bin/unshare";
    static constexpr const char* pkexecPath = "/usr/bin/pkexec";
    // Asks polkit whether this process is allowed an action, without ever asking the user (polkitd ships it
    // beside pkexec).
    static constexpr const char* pkcheckPath = "/usr/bin/pkcheck";
    // The polkit action of the helper's read-only "state" verb (the policy file names it).
    static constexpr const char* stateReadAction = "com.quillmoss.harbrix.anchor.state";

    // The helper's exit status when pkexec started it from an install someone other than root could change: it did
    // nothing (harbrix-privileged-helper's exitUnsafeInstall).
    static constexpr int helperUnsafeInstallExit = 3;
    // What that refusal means, in English and Turkish: shown wherever the app tells that the helper cannot serve.
    static constexpr const char* unsafeHelperEnglish =
        "The privileged helper refuses to run as root, because someone other than root could change its program or a "
        "folder above it. Install Harbrix as root into folders only root may write (for instance `sudo make install` "
        "with "
        "CMAKE_INSTALL_PREFIX=/opt/harbrix) to load packet-filter rules.";
    static constexpr const char* unsafeHelperTurkish =
        "Ayrıcalıklı yardımcı root olarak çalışmayı reddediyor, çünkü programını ya da üstündeki bir klasörü root "
        "dışında biri değiştirebilir. Paket filtresi kurallarını yüklemek için Harbrix'i root olarak yalnızca root'un "
        "yazabildiği klasörlere kurun (örneğin CMAKE_INSTALL_PREFIX=/opt/harbrix ile `sudo make install`).";

    // Whether a read of the kernel's table may show an administrator prompt. A read the user did not ask for
    // never does: it asks polkit first, without interaction, and runs pkexec only when polkit already allows it.
    enum class StateReadConsent { withoutAsking, mayAsk };
    // Where `make install` puts the helper; the polkit policy names this path.
    static std::filesystem::path installedHelperPath();

    struct Configuration {
        std::filesystem::path helperPath = installedHelperPath();
        // The anchor file the helper writes with every load (readable by everyone): the text the kernel's table was
        // loaded from.
        std::filesystem::path anchorFilePath{std::string(PFAnchorGenerator::anchorFilePath)};
        // The runner every tool goes through; none means the system's.
        std::shared_ptr<JelkProcessRunning> runner;
        // Whether this process runs as root; none means ask the kernel (effective user id 0).
        std::optional<bool> runsAsRoot;
        jelk::Clock clock = jelk::systemNow;
    };

    MacFirewallEnforcerService();
    explicit MacFirewallEnforcerService(Configuration configuration);

    // SIGSTOP, SIGCONT, SIGTERM. Sent only to a process id of at least 2 that is not this process; true exactly
    // when the signal was delivered.
    bool freezeProcess(std::int32_t pid) const;
    bool thawProcess(std::int32_t pid) const;
    bool terminateProcess(std::int32_t pid) const;
    // The same, sent only while the pid still names the process that started at `expectedStartTime` (clock ticks
    // after boot, see ProcessIdentity.h): the process is held through a pidfd while its start time is compared, so
    // a pid that exited or was reused in between gets no signal. False when the process is gone or another.
    bool freezeProcess(std::int32_t pid, std::uint64_t expectedStartTime) const;
    bool thawProcess(std::int32_t pid, std::uint64_t expectedStartTime) const;
    bool terminateProcess(std::int32_t pid, std::uint64_t expectedStartTime) const;

    // Reads the application firewall through the helper, without rights. Never throws.
    ALFSystemStatus readALFStatus() const;
    // Turns the application firewall or its stealth mode on or off and blocks an application, in one privileged
    // run (one consent prompt). A block path that is empty or names nothing is left out; with nothing to do
    // nothing runs. A block path that names something other than an executable regular file (a folder, say) is
    // refused before anything runs: a JelkError of domain "com.quillmoss.harbrix.alf", code 1. Otherwise throws
    // the runner's error, or JelkProcessError::nonZeroExit when the helper fails.
    void applyALFSetting(std::optional<bool> enableFirewall, std::optional<bool> enableStealth,
                         std::optional<std::string> blockAppPath) const;

    // Checks the anchor text without rights: its nftables translation is checked by `nft -c` inside a new user
    // and network namespace. Never throws.
    ValidationResult validatePFAnchorRuleset(const std::string& text) const;
    // The validation, and whether the anchor's table is loaded in the kernel now with the number of drop rules it
    // holds (a read the active session may make without a password). A missing helper, a refused or failed read and
    // an answer in other words all read as not loaded: installed means the kernel was seen to hold the table.
    // kernelStateRead tells which it was: a missing helper is seen (nothing of ours can be loaded); pkexec refusing
    // (126, 127), polkit not allowing the read without asking, or the helper refusing an install others could
    // change (helperRefusal then holds its words) is refused; anything else that is not an answer is failed. While the
    // table is loaded, loadedRuleset holds the anchor file's text (read without rights), so that an anchor older than
    // the rules shows as such, and loadedRulesMatchAnchor tells whether the table still holds exactly what that text
    // loads (the helper's digest of nft's listing against the text's).
    PFAnchorStatus inspectPFAnchorStatus(const PFAnchorGenerator::CompiledAnchor& compiled,
                                         StateReadConsent consent = StateReadConsent::withoutAsking) const;
    // Whether the kernel's table is read directly (this process is root), not through pkexec.
    bool readsKernelStateDirectly() const { return runsAsRoot(); }
    // Validates, then installs the text. Throws a JelkError of domain "com.quillmoss.harbrix.pf", code 1, when the
    // validation fails (nothing else happens, no consent prompt); otherwise as applyALFSetting.
    //
    // Every privileged run (here, applyALFSetting and flushPFAnchor) that the helper refuses because someone other
    // than root could change its install throws a JelkError of domain "com.quillmoss.harbrix.helper", code
    // helperUnsafeInstallExit: the unsafe-helper texts above, then the helper's own words on the next line.
    void applyPFAnchor(const PFAnchorGenerator::CompiledAnchor& compiled) const;
    // Removes the anchor's table and file. A failure of either is thrown, as applyALFSetting.
    void flushPFAnchor() const;

private:
    struct KernelState {
        PFKernelStateRead read = PFKernelStateRead::seen;
        // The drop rules of the anchor's kernel table; none when it is not loaded or was not read.
        std::optional<std::int64_t> loadedRuleCount;
        // The helper's digest of the table as nft lists it; none from a helper too old to give it.
        std::optional<std::string> digest;
        // The helper's words when it refused an install others could change.
        std::string helperRefusal{};
    };
    KernelState readKernelState(StateReadConsent consent) const;
    // Whether the loaded table holds exactly what `anchorText` (its anchor file) loads: the digests agree, or, from
    // an older helper, the drop-rule counts.
    static bool tableMatchesAnchor(const KernelState& kernel, const std::string& anchorText);
    // Whether polkit lets this process read the kernel's table now without asking anyone.
    bool stateReadAllowedWithoutAsking() const;
    bool signal(std::int32_t pid, int signalNumber) const;
    bool signalSameProcess(std::int32_t pid, std::uint64_t expectedStartTime, int signalNumber) const;
    bool runsAsRoot() const;
    // Runs the helper with administrator rights; throws as described above.
    JelkProcessResult runPrivilegedHelper(std::vector<std::string> arguments,
                                          std::optional<std::string> standardInput) const;
    JelkProcessResult run(JelkProcessRequest request) const;

    Configuration configuration_;
};
