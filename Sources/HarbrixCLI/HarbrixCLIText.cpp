#include "HarbrixCLI/HarbrixCLIText.h"

#include "JelkKit/Platform/JelkBundle.h"
#include "JelkKit/Utilities/JelkAppVersion.h"

std::string harbrixUsageText() {
    return "Harbrix CLI (harbrix) \u2014 Headless Application Firewall CLI\n"
           "\n"
           "USAGE:\n"
           "  harbrix status [--json]\n"
           "  harbrix lockdown [on|off|toggle] [--json]\n"
           "  harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]\n"
           "  harbrix profile <name> [--json]\n"
           "  harbrix block <process-name> [--json]\n"
           "  harbrix --version";
}

std::string harbrixVersionLine() {
    return "harbrix " + JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100").detailedDisplay() +
           " (Quillmoss Headless Firewall CLI)";
}
