// harbrix-privileged-helper: the closed set of operations that change the system's packet filter.
//
//   validate                 check the rule text on standard input (needs no rights)
//   apply                    check, then install the rule text on standard input (file and kernel table)
//   flush                    remove the table and the anchor file
//   state                    print "loaded N DIGEST" (N: the drop rules the anchor's kernel table holds;
//                            DIGEST: the table's canonical digest, see JelkNFTablesTranslator::canonicalListing)
//                            or "not loaded"
//   get-global-state | get-stealth-mode | get-block-all | list-apps
//                            read the application firewall (needs no rights)
//   alf-set OPTION VALUE...  change the application firewall (see ApplicationFirewall.cpp)
//
// Exit status 0 on success, 1 when the operation failed (the reason on standard error), 2 for a usage error, 3 when
// started by pkexec from an install that someone other than root could change (nothing is done; see
// HarbrixHelper::unsafeInstallReason).

#include "HelperSupport.h"

#include <cstdlib>
#include <iostream>
#include <set>
#include <sys/stat.h>

int main(int argc, char** argv) {
    ::umask(022);
    // pkexec runs the file at the path its policy names as root for the user it names in PKEXEC_UID: unless nobody
    // but root can replace that file, this would be root for whoever can, so nothing is done at all.
    if (const char* user = std::getenv("PKEXEC_UID")) {
        if (const auto reason = HarbrixHelper::unsafeInstallReason()) {
            std::cerr << "harbrix-privileged-helper: refusing to run as root for user " << user << ": " << *reason
                      << " (only a helper that root installed into folders only root may write runs through "
                         "pkexec)\n";
            return HarbrixHelper::exitUnsafeInstall;
        }
    }
    if (argc < 2) {
        std::cerr << "usage: harbrix-privileged-helper validate|apply|flush|state|get-global-state|"
                     "get-stealth-mode|get-block-all|list-apps|alf-set [OPTION VALUE]...\n";
        return HarbrixHelper::exitUsage;
    }
    const std::string verb = argv[1];
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    static const std::set<std::string> anchorVerbs = {"validate", "apply", "flush", "state"};
    static const std::set<std::string> firewallVerbs = {"get-global-state", "get-stealth-mode", "get-block-all",
                                                        "list-apps", "alf-set"};
    try {
        if (anchorVerbs.contains(verb)) {
            return HarbrixHelper::runAnchorVerb(verb, arguments, HarbrixHelper::resolvePaths());
        }
        if (firewallVerbs.contains(verb)) {
            return HarbrixHelper::runApplicationFirewallVerb(verb, arguments, HarbrixHelper::resolvePaths());
        }
    } catch (const std::exception& error) {
        std::cerr << "harbrix-privileged-helper: " << error.what() << "\n";
        return HarbrixHelper::exitFailure;
    }
    std::cerr << "harbrix-privileged-helper: unknown verb " << verb << "\n";
    return HarbrixHelper::exitUsage;
}
