// The application firewall: global state, stealth mode, block-all and the per-application list, kept in a
// root-owned JSON file (world-readable, so reading needs no rights) and enforced by the table inet harbrix_alf.
//
// What nftables can enforce: with the firewall on, new inbound connections are admitted only to ports on which an
// allowed application listens (taken from the sockets at the time of each change) and to the essentials a
// desktop needs (loopback, established traffic, IPv6 neighbour discovery, DHCP replies); everything else new is
// refused. Block-all refuses every new inbound connection. Stealth mode drops silently where the firewall would
// otherwise answer with a reset or an unreachable message, and leaves ICMP echo requests unanswered.
//
// Answers use the words "enabled"/"disabled" and one line per application starting with its path.

#include "HelperSupport.h"
#include "JelkKit/Platform/JelkNFTablesTranslator.h"
#include "JelkKit/Utilities/JelkFileIO.h"

#include <dirent.h>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unistd.h>

namespace HarbrixHelper {
namespace {

// 1 << 20 is 1048576 bytes; load() treats a longer file as damaged.
constexpr std::size_t maxStateFileBytes = 1 << 20;
// Checked after each insertion or update: with 4096 entries a listed path can still be changed,
// but a new one would be the 4097th and is refused.
constexpr std::size_t maxApplications = 4096;

// An entry with allowIncoming false gets no rule of its own; its ports are merely not collected. A
// port that an allowed application also listens on therefore stays open.
struct Application {
    std::string path;
    bool allowIncoming = true;
};

// The switches are stored independently. Stealth mode and block-all keep their values while
// globalState is off, but shape the rules only when it is on.
struct State {
    bool globalState = false;
    bool stealthMode = false;
    bool blockAll = false;
    std::vector<Application> applications;
};

// The keys must stay the same as those load() reads, since it treats a file that lacks one of them
// as damaged.
std::string encode(const State& state) {
    nlohmann::json applications = nlohmann::json::array();
    for (const auto& application : state.applications) {
        applications.push_back({{"path", application.path}, {"allowIncoming", application.allowIncoming}});
    }
    return nlohmann::json{{"globalState", state.globalState},
                          {"stealthMode", state.stealthMode},
                          {"blockAll", state.blockAll},
                          {"applications", applications}}
               .dump(2) +
           "\n";
}

// A missing file is the default state (everything off). A damaged one is reported and read as the default too, so
// the next change can write a sound file.
State load(const std::filesystem::path& path, bool& damaged) {
    damaged = false;
    State state;
    std::error_code code;
    // symlink_status does not follow a link, so a dangling link is not mistaken for a missing file
    // and goes on to the read below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, code))) {
        return state;
    }
    const auto text = JelkFileIO::readFile(path, true);
    if (!text || text->size() > maxStateFileBytes) {
        damaged = true;
        return state;
    }
    // With exceptions turned off, bad JSON yields a discarded value, which is no object and so
    // ends in the same catch as a wrong layout.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    try {
        if (!json.is_object()) {
            throw std::runtime_error("not an object");
        }
        // at() throws on a missing key and get() on a wrong type. The catch returns a fresh State,
        // so values read before the failure are not mixed with defaults.
        state.globalState = json.at("globalState").get<bool>();
        state.stealthMode = json.at("stealthMode").get<bool>();
        state.blockAll = json.at("blockAll").get<bool>();
        for (const auto& entry : json.at("applications")) {
            state.applications.push_back({entry.at("path").get<std::string>(), entry.at("allowIncoming").get<bool>()});
        }
    } catch (const std::exception&) {
        damaged = true;
        return State{};
    }
    return state;
}

// Sockets that accept connections or datagrams, by inode, from the kernel's tables of this network namespace.
struct Listener {
    bool isTCP = true;
    unsigned port = 0;
};

// Adds one table's listening sockets to `out`, keyed by inode, because the descriptor links of a
// process name its sockets by that number. The local address is hexadecimal: "0100007F:1F90" ends
// in 1F90, which is port 8080.
void readSocketTable(const char* file, bool isTCP, const char* listeningState, std::map<std::string, Listener>& out) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const auto colon = local.rfind(':');
        // Inode 0 belongs to no open socket file, so no process descriptor could lead to it.
        if (state != listeningState || colon == std::string::npos || inode == "0") {
            continue;
        }
        try {
            out[inode] = Listener{isTCP, static_cast<unsigned>(std::stoul(local.substr(colon + 1), nullptr, 16))};
        } catch (const std::exception&) {
        }
    }
}

// Ports on which one of the allowed applications listens now.
void listeningPortsOf(const std::set<std::string>& executables, std::set<unsigned>& tcpPorts,
                      std::set<unsigned>& udpPorts) {
    if (executables.empty()) {
        return;
    }
    std::map<std::string, Listener> listeners;
    // "0A" is the kernel's code for a listening TCP socket. UDP has no listening state; "07" marks
    // a socket that is not connected to a peer and so takes datagrams from anyone.
    readSocketTable("/proc/net/tcp", true, "0A", listeners);
    readSocketTable("/proc/net/tcp6", true, "0A", listeners);
    readSocketTable("/proc/net/udp", false, "07", listeners);
    readSocketTable("/proc/net/udp6", false, "07", listeners);
    if (listeners.empty()) {
        return;
    }
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return;
    }
    while (const dirent* process = ::readdir(processes)) {
        const std::string pid = process->d_name;
        // Only the entries of /proc whose names are all digits are processes.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code code;
        const auto executable = std::filesystem::read_symlink("/proc/" + pid + "/exe", code);
        // A process may end between the directory read and this one, which sets the code and skips
        // it. The comparison is on the exact path of the running executable, so a script counts
        // under its interpreter.
        if (code || !executables.contains(executable.string())) {
            continue;
        }
        // If the directory cannot be opened, the iterator equals the end and the loop body does
        // not run.
        for (const auto& descriptor : std::filesystem::directory_iterator("/proc/" + pid + "/fd", code)) {
            const auto target = std::filesystem::read_symlink(descriptor.path(), code).string();
            if (code || !target.starts_with("socket:[") || !target.ends_with("]")) {
                continue;
            }
            // "socket:[" has 8 characters and "]" one, hence the 9: "socket:[12345]" is 14 long,
            // and 5 characters from position 8 give "12345".
            const auto found = listeners.find(target.substr(8, target.size() - 9));
            if (found != listeners.end()) {
                (found->second.isTCP ? tcpPorts : udpPorts).insert(found->second.port);
            }
        }
    }
    ::closedir(processes);
}

// Writes an nft set, with 80 and 22 becoming "{ 22, 80 }"; std::set keeps the ports sorted and
// without duplicates. Callers leave the rule out when there are no ports, as nft accepts no empty
// set here.
std::string portSet(const std::set<unsigned>& ports) {
    std::string text;
    for (const unsigned port : ports) {
        text += (text.empty() ? "" : ", ") + std::to_string(port);
    }
    return "{ " + text + " }";
}

std::string enforcementScript(const State& state) {
    // The old table's removal opens the script, so the new rules replace the old ones instead of
    // adding to them. With the firewall off, the removal is the whole script.
    std::string script = JelkNFTablesTranslator::deleteTableScript(applicationFirewallTableName);
    if (!state.globalState) {
        return script;
    }
    // Echo requests need an explicit accept when stealth mode is off, since the closing reject
    // would refuse them too.
    const std::string echoVerdict = state.stealthMode ? "drop" : "accept";
    // The first verdict reached ends the chain, so order matters. Established traffic is accepted
    // ahead of everything that can refuse it, which keeps open connections alive through a change,
    // even to block-all. Invalid packets are dropped before a port rule could accept them.
    std::string rules = "\t\tiifname \"lo\" accept\n"
                        "\t\tct state established,related accept\n"
                        "\t\tct state invalid drop\n"
                        "\t\ticmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } "
                        "accept\n"
                        "\t\tudp sport 67 udp dport 68 accept\n"
                        "\t\tudp sport 547 udp dport 546 accept\n";
    rules += "\t\ticmp type echo-request " + echoVerdict + "\n";
    rules += "\t\ticmpv6 type echo-request " + echoVerdict + "\n";
    // Block-all leaves out only the port rules; the essentials above still apply.
    if (!state.blockAll) {
        std::set<std::string> allowed;
        for (const auto& application : state.applications) {
            if (application.allowIncoming) {
                allowed.insert(application.path);
            }
        }
        std::set<unsigned> tcpPorts;
        std::set<unsigned> udpPorts;
        listeningPortsOf(allowed, tcpPorts, udpPorts);
        if (!tcpPorts.empty()) {
            rules += "\t\ttcp dport " + portSet(tcpPorts) + " accept\n";
        }
        if (!udpPorts.empty()) {
            rules += "\t\tudp dport " + portSet(udpPorts) + " accept\n";
        }
    }
    if (state.stealthMode) {
        rules += "\t\tdrop\n";
    } else {
        // A TCP reset answers only TCP, so it needs the protocol match and must come first; the
        // plain reject then answers the rest with an unreachable message.
        rules += "\t\tmeta l4proto tcp reject with tcp reset\n\t\treject\n";
    }
    const std::string table = "table inet " + std::string(applicationFirewallTableName);
    // The accept policy does not decide anything while these rules stand, because they end in an
    // unconditional drop or reject.
    return script + table + " {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n" +
           rules + "\t}\n}\n";
}

std::optional<bool> onOff(const std::string& word) {
    if (word == "on") {
        return true;
    }
    if (word == "off") {
        return false;
    }
    return std::nullopt;
}

// The path is the key: a listed application keeps its place and only its flag changes, so
// repeating a change adds no second entry.
void upsertApplication(State& state, const std::string& path, bool allowIncoming) {
    for (auto& application : state.applications) {
        if (application.path == path) {
            application.allowIncoming = allowIncoming;
            return;
        }
    }
    state.applications.push_back({path, allowIncoming});
}

// alf-set [--global-state on|off] [--stealth-mode on|off] [--block-all on|off] [--allow-app PATH]
//         [--block-app PATH], each option at most once.
int set(const std::vector<std::string>& arguments, const Paths& paths) {
    // An even count is what makes reading arguments[i + 1] in the loop below stay in range.
    if (arguments.empty() || arguments.size() % 2 != 0) {
        std::cerr << "harbrix-privileged-helper: alf-set needs one or more option and value pairs\n";
        return exitUsage;
    }
    // From reading the state to loading the table: a change made in between would be lost, and the table could
    // end up enforcing another state than the file holds.
    const VerbLock lock(paths.lockFile);
    if (!lock.error().empty()) {
        std::cerr << "harbrix-privileged-helper: " << lock.error() << "\n";
        return exitFailure;
    }
    bool damaged = false;
    const State previous = load(paths.applicationFirewallStateFile, damaged);
    if (damaged) {
        std::cerr << "harbrix-privileged-helper: " << paths.applicationFirewallStateFile.string()
                  << " was damaged and starts over from the default state\n";
    }
    // The options are applied to this copy in memory. An error in any pair returns before the file
    // or the table is touched, so earlier pairs of the same call take no effect either.
    State state = previous;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        // Keyed by option name, so one call can hold one --allow-app and one --block-app. If both
        // name the same path, the later one wins.
        if (!seen.insert(option).second) {
            std::cerr << "harbrix-privileged-helper: " << option << " given twice\n";
            return exitUsage;
        }
        if (option == "--global-state" || option == "--stealth-mode" || option == "--block-all") {
            const auto flag = onOff(value);
            if (!flag) {
                std::cerr << "harbrix-privileged-helper: " << option << " takes on or off\n";
                return exitUsage;
            }
            (option == "--global-state"   ? state.globalState
             : option == "--stealth-mode" ? state.stealthMode
                                          : state.blockAll) = *flag;
        } else if (option == "--allow-app" || option == "--block-app") {
            std::string error;
            const auto path = checkedApplicationPath(value, error);
            if (!path) {
                std::cerr << "harbrix-privileged-helper: " << error << "\n";
                return exitFailure;
            }
            // The path stored is the one the check returned, not the argument as typed.
            upsertApplication(state, path->string(), option == "--allow-app");
            if (state.applications.size() > maxApplications) {
                std::cerr << "harbrix-privileged-helper: the application list is full\n";
                return exitFailure;
            }
        } else {
            std::cerr << "harbrix-privileged-helper: unknown option " << option << "\n";
            return exitUsage;
        }
    }

    const std::string script = enforcementScript(state);
    // The raw text is kept for the way back rather than encoding `previous`, which for a damaged
    // file would be the default state and not what was on disk.
    const auto previousFile = JelkFileIO::readFile(paths.applicationFirewallStateFile, true);
    // The file is written before the rules are loaded, so a failed write leaves the kernel's table
    // as it was.
    if (const auto error = writeSystemFile(paths.applicationFirewallStateFile, encode(state)); !error.empty()) {
        std::cerr << error << "\n";
        return exitFailure;
    }
    const auto enforcement = runNFTables(script, false);
    if (!enforcement.succeeded) {
        // The rules were not loaded, so the file goes back to its earlier text, or away if none
        // was read. The message from nft is printed either way.
        if (previousFile) {
            writeSystemFile(paths.applicationFirewallStateFile, *previousFile);
        } else {
            ::unlink(paths.applicationFirewallStateFile.c_str());
        }
        std::cerr << enforcement.message << "\n";
        return exitFailure;
    }
    std::cout << "Application firewall updated.\n";
    return exitSuccess;
}

} // namespace

int runApplicationFirewallVerb(const std::string& verb, const std::vector<std::string>& arguments, const Paths& paths) {
    // Handled before the argument check, because the other verbs take no arguments.
    if (verb == "alf-set") {
        return set(arguments, paths);
    }
    if (!arguments.empty()) {
        std::cerr << "harbrix-privileged-helper: " << verb << " takes no arguments\n";
        return exitUsage;
    }
    bool damaged = false;
    // The reading verbs answer from the file without the lock and do not ask the kernel. For a
    // damaged file the warning goes to standard error, while standard output still gets a default
    // answer and the exit code is success.
    const State state = load(paths.applicationFirewallStateFile, damaged);
    if (damaged) {
        std::cerr << "harbrix-privileged-helper: " << paths.applicationFirewallStateFile.string()
                  << " is damaged; reporting the default state\n";
    }
    const auto word = [](bool on) { return on ? "enabled" : "disabled"; };
    if (verb == "get-global-state") {
        std::cout << "Firewall is " << word(state.globalState) << ". (State = " << (state.globalState ? 1 : 0) << ")\n";
    } else if (verb == "get-stealth-mode") {
        std::cout << "Stealth mode " << word(state.stealthMode) << "\n";
    } else if (verb == "get-block-all") {
        std::cout << "Block all incoming connections " << word(state.blockAll) << "\n";
    } else {
        // Reached by any verb not named above, so the list is also the answer to an unknown verb
        // passed in here. An empty list prints nothing.
        for (const auto& application : state.applications) {
            std::cout << application.path << " ( " << (application.allowIncoming ? "Allow" : "Block")
                      << " incoming connections )\n";
        }
    }
    return exitSuccess;
}

} // namespace HarbrixHelper
