/*
 * Holds the wording the command prints for its help and its version. Neither text ends in a line
 * break, because run() prints them through a helper that adds one.
 */
#include "HarbrixCLI/HarbrixCLIText.h"

#include "JelkKit/Utilities/JelkBundle.h"

namespace HarbrixCLIText {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::string& usage() {
    static const std::string text = "Harbrix CLI (harbrix) — Headless Application Firewall CLI\n"
                                    "\n"
                                    "USAGE:\n"
                                    "  harbrix status [--json]\n"
                                    "  harbrix lockdown [on|off|toggle] [--json]\n"
                                    "  harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]\n"
                                    "  harbrix profile <name> [--json]\n"
                                    "  harbrix block <process-name> [--json]\n"
                                    "  harbrix --version";
    return text;
}

// Takes the version as an argument, so the wording does not depend on the running bundle.
std::string versionLine(const JelkAppVersion& version) {
    return "harbrix " + version.detailedDisplay() + " (Quillmoss Headless Firewall CLI)";
}

std::string versionLine() {
    return versionLine(JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100"));
}

} // namespace HarbrixCLIText
