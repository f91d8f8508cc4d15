#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/ProcessSocketTable.h"
#include "HarbrixCore/Platform/SocketDiagnostics.h"
#include "TestSupport/LoopbackSockets.h"
#include "TestSupport/TemporaryHome.h"
#include "TestSupport/Waiting.h"

#include <arpa/inet.h>
#include <array>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A /proc tree of our own: <pid>/comm and <pid>/fd/<n> links to "socket:[inode]" (or anything else).
class FakeProc {
public:
    const fs::path& root() const { return directory_.path(); }

    void addProcess(std::int32_t pid, const std::string& command) {
        fs::create_directories(root() / std::to_string(pid) / "fd");
        std::ofstream(root() / std::to_string(pid) / "comm") << command << "\n";
    }
    void setDescriptor(std::int32_t pid, int fd, const std::string& target) {
        const fs::path link = root() / std::to_string(pid) / "fd" / std::to_string(fd);
        fs::remove(link);
        fs::create_symlink(target, link);
    }
    void removeProcess(std::int32_t pid) { fs::remove_all(root() / std::to_string(pid)); }
    void writeFile(std::int32_t pid, const std::string& relative, const std::string& contents) {
        const fs::path path = root() / std::to_string(pid) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << contents;
    }

private:
    TestSupport::TemporaryDirectory directory_;
};

// What processes hold, without a /proc tree: each descriptor's socket inode (0: anything else). As in a tree, no
// descriptor count is known; every process is the test's user's.
class FakeDescriptors final : public ProcessDescriptorReader {
public:
    void addProcess(std::int32_t pid, const std::string& command) { processes_[pid].command = command; }
    void setDescriptor(std::int32_t pid, std::int32_t fd, std::uint64_t inode) { processes_[pid].held[fd] = inode; }

    std::vector<ListedProcess> listProcesses() const override {
        std::vector<ListedProcess> listed;
        for (const auto& [pid, process] : processes_) {
            listed.push_back(ListedProcess{pid, -1, ::geteuid(), static_cast<std::uint64_t>(pid)});
        }
        return listed;
    }
    DescriptorFolder openDescriptors(std::int32_t pid, bool) const override {
        return processes_.contains(pid) ? DescriptorFolder(pid) : DescriptorFolder();
    }
    bool listDescriptors(DescriptorFolder& folder, std::int32_t from, std::size_t most,
                         std::vector<std::int32_t>& numbers) const override {
        const std::map<std::int32_t, std::uint64_t>& held = processes_.at(folder.pid()).held;
        std::size_t listed = 0;
        for (auto it = held.lower_bound(from); it != held.end(); ++it, ++listed) {
            if (listed == most) {
                return true;
            }
            numbers.push_back(it->first);
        }
        return false;
    }
    void readSockets(const DescriptorFolder& folder, std::span<const std::int32_t> numbers,
                     std::uint64_t* inodes) const override {
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            inodes[k] = socketAt(folder.pid(), numbers[k]);
        }
    }
    using ProcessDescriptorReader::readSockets;
    std::uint64_t socketAt(std::int32_t pid, std::int32_t fd) const override {
        const auto process = processes_.find(pid);
        if (process == processes_.end()) {
            return 0;
        }
        const auto found = process->second.held.find(fd);
        return found == process->second.held.end() ? 0 : found->second;
    }
    std::string command(std::int32_t pid) const override {
        const auto process = processes_.find(pid);
        return process == processes_.end() ? std::string() : process->second.command;
    }

private:
    struct Process {
        std::string command;
        std::map<std::int32_t, std::uint64_t> held;
    };
    std::map<std::int32_t, Process> processes_;
};

std::int32_t ownerPid(const ProcessSocketTable& table, std::uint64_t inode) {
    const SocketOwner* owner = table.ownerOf(inode);
    return owner == nullptr ? 0 : owner->pid;
}

// The processes holding a socket, by number.
std::vector<std::int32_t> holderPids(const ProcessSocketTable& table, std::uint64_t inode) {
    std::vector<std::int32_t> pids;
    for (const SocketOwner* owner : table.holdersOf(inode)) {
        pids.push_back(owner->pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// What the last refresh filed for the sockets it was given, position by position, is what looking each one up gives:
// its owner, and the other holders of one it shows. (A refresh files again only what changed since the last one.)
void expectFiledAsLookedUp(const ProcessSocketTable& table,
                           const std::vector<ProcessSocketTable::WantedSocket>& wanted) {
    ASSERT_EQ(table.wantedOwners().size(), wanted.size());
    std::map<std::size_t, std::vector<std::int32_t>> otherHolders;
    for (const auto& [position, holder] : table.wantedOtherHolders()) {
        otherHolders[position].push_back(holder->pid);
    }
    for (std::size_t position = 0; position < wanted.size(); ++position) {
        const std::uint64_t inode = wanted[position].inode;
        EXPECT_EQ(table.wantedOwners()[position], table.ownerOf(inode)) << "inode " << inode;
        std::vector<std::int32_t> expected;
        const std::vector<const SocketOwner*> holders = table.holdersOf(inode);
        for (std::size_t k = 1; wanted[position].shown && k < holders.size(); ++k) {
            expected.push_back(holders[k]->pid);
        }
        std::vector<std::int32_t>& filed = otherHolders[position];
        std::sort(expected.begin(), expected.end());
        std::sort(filed.begin(), filed.end());
        EXPECT_EQ(filed, expected) << "inode " << inode;
    }
}

// The same for sockets given by inode alone, as refresh takes them.
void expectFiledAsLookedUp(const ProcessSocketTable& table, const std::vector<std::uint64_t>& inodes) {
    std::vector<ProcessSocketTable::WantedSocket> wanted;
    for (const std::uint64_t inode : inodes) {
        wanted.push_back(ProcessSocketTable::WantedSocket{inode, std::nullopt});
    }
    expectFiledAsLookedUp(table, wanted);
}

// The sockets of a process, by descriptor.
std::map<int, std::uint64_t> socketsOf(pid_t pid) {
    std::map<int, std::uint64_t> sockets;
    for (const auto& item : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(item.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) {
            sockets[std::stoi(item.path().filename().string())] = std::stoull(target.substr(8));
        }
    }
    return sockets;
}

// The sockets asked for as a capture asks for them, from the kernel's table as it stands: each with its user, and
// what the capture shows of it (a connection's state and remote end; nothing for an unconnected UDP socket).
std::vector<ProcessSocketTable::WantedSocket> asCaptured(const std::map<int, std::uint64_t>& sockets) {
    std::set<std::uint64_t> inodes;
    for (const auto& [fd, inode] : sockets) {
        inodes.insert(inode);
    }
    std::vector<ProcessSocketTable::WantedSocket> wanted;
    for (const DiagnosedSocket& socket :
         SocketDiagnostics::dumpInternetSockets().value_or(std::vector<DiagnosedSocket>{})) {
        if (inodes.contains(socket.inode)) {
            std::optional<ProcessSocketTable::ShownAs> shown;
            if (socket.remotePort != 0) {
                shown = ProcessSocketTable::ShownAs{socket.state, socket.remotePort, socket.remoteAddressBytes};
            }
            wanted.push_back({socket.inode, socket.uid, shown});
        }
    }
    return wanted;
}

// A process holding `count` sockets of one kind, and `holders` processes it started afterwards, which hold them all
// too (as a server's workers inherit its sockets). The first of those lets go of a socket when told (its descriptor
// then holds /dev/null, so its descriptor count stays), or aims a UDP socket at 127.0.0.1 and another port. They all
// stop when this goes.
class InheritedSockets {
public:
    enum class Kind {
        udp,          // bound to 127.0.0.1, not connected
        connectedUdp, // and connected to 127.0.0.1:9
        tcp,          // connected to `listener`
    };
    static constexpr std::size_t kMostHolders = 64;

    InheritedSockets(Kind kind, std::size_t count, std::size_t holders,
                     const TestSupport::TcpListener* listener = nullptr) {
        int command[2];
        int reply[2];
        int stop[2];
        if (holders > kMostHolders || ::pipe(command) != 0 || ::pipe(reply) != 0 || ::pipe(stop) != 0) {
            return;
        }
        const pid_t owner = ::fork();
        if (owner == 0) {
            // Only system calls from here on.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != command[0] && fd != reply[1] && fd != stop[0]) {
                    ::close(fd); // the test process's own descriptors are not these processes' to hold
                }
            }
            const int devNull = ::open("/dev/null", O_RDONLY);
            bool opened = devNull >= 0;
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                if (kind == Kind::tcp) {
                    fd = listener->connectClient();
                } else {
                    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
                    sockaddr_in address = TestSupport::ipv4Address("127.0.0.1", 0);
                    opened = opened && fd >= 0 &&
                             ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
                    address.sin_port = htons(9);
                    opened =
                        opened && (kind != Kind::connectedUdp ||
                                   ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
                }
                opened = opened && fd >= 0;
            }
            pid_t pids[kMostHolders + 1] = {::getpid()};
            for (std::size_t h = 0; h < holders; ++h) {
                pids[h + 1] = ::fork();
                if (pids[h + 1] == 0) {
                    int order[2] = {-1, 0}; // a descriptor, and the port to aim it at (0: let go of it)
                    while (h == 0 && ::read(command[0], order, sizeof order) == sizeof order) {
                        const sockaddr_in to =
                            TestSupport::ipv4Address("127.0.0.1", static_cast<std::uint16_t>(order[1]));
                        const char done =
                            order[1] == 0
                                ? (::dup2(devNull, order[0]) == order[0] ? 1 : 0)
                                : (::connect(order[0], reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 ? 1 : 0);
                        (void)!::write(reply[1], &done, 1);
                    }
                    char byte = 0;
                    while (::read(stop[0], &byte, 1) > 0) {
                    }
                    ::_exit(0);
                }
                opened = opened && pids[h + 1] > 0;
            }
            const char status = opened ? 1 : 0;
            (void)!::write(reply[1], &status, 1);
            (void)!::write(reply[1], pids, sizeof(pid_t) * (holders + 1));
            char byte = 0;
            while (::read(stop[0], &byte, 1) > 0) {
            }
            while (::wait(nullptr) > 0) {
            }
            ::_exit(0);
        }
        ::close(command[0]);
        ::close(reply[1]);
        ::close(stop[0]);
        command_ = command[1];
        reply_ = reply[0];
        stop_ = stop[1];
        owner_ = owner;
        char status = 0;
        std::vector<pid_t> pids(holders + 1);
        const auto bytes = static_cast<ssize_t>(sizeof(pid_t) * pids.size());
        ready_ = owner > 0 && ::read(reply_, &status, 1) == 1 && status == 1 &&
                 ::read(reply_, pids.data(), static_cast<std::size_t>(bytes)) == bytes;
        processes_.assign(pids.begin(), pids.end());
        if (ready_) {
            sockets_ = socketsOf(owner);
            ready_ = sockets_.size() == count;
        }
    }
    ~InheritedSockets() {
        for (const int fd : {command_, stop_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (owner_ > 0) {
            ::waitpid(owner_, nullptr, 0);
        }
        if (reply_ >= 0) {
            ::close(reply_);
        }
    }
    InheritedSockets(const InheritedSockets&) = delete;
    InheritedSockets& operator=(const InheritedSockets&) = delete;

    bool ready() const { return ready_; }
    // The process that opened the sockets, then the ones it started.
    const std::vector<std::int32_t>& processes() const { return processes_; }
    // The sockets, by descriptor (the same in every process).
    const std::map<int, std::uint64_t>& sockets() const { return sockets_; }
    // Has the first process started put /dev/null on the descriptor; whether it did.
    bool letGo(int fd) const { return order(fd, 0); }
    // Has it aim the UDP socket on the descriptor at 127.0.0.1 and the port; whether it did.
    bool aimElsewhere(int fd, std::uint16_t port) const { return order(fd, port); }

private:
    bool order(int fd, int port) const {
        const int order[2] = {fd, port};
        char done = 0;
        return ::write(command_, order, sizeof order) == sizeof order && ::read(reply_, &done, 1) == 1 && done == 1;
    }

    pid_t owner_ = -1;
    int command_ = -1;
    int reply_ = -1;
    int stop_ = -1;
    bool ready_ = false;
    std::vector<std::int32_t> processes_;
    std::map<int, std::uint64_t> sockets_;
};

// How many descriptors of these processes the table's last refresh read.
std::size_t crowdReads(const ProcessSocketTable& table, const std::vector<std::int32_t>& processes) {
    std::size_t reads = 0;
    for (const std::int32_t pid : processes) {
        reads += table.lastDescriptorReadCount(pid);
    }
    return reads;
}

} // namespace

TEST(ProcessSocketTable, ReadsOnlyWhatChangedBetweenRefreshes) {
    FakeProc proc;
    proc.addProcess(10, "firefox-esr");
    proc.setDescriptor(10, 3, "socket:[100]");
    proc.setDescriptor(10, 4, "/home/user/file.txt");
    proc.setDescriptor(10, 5, "pipe:[7]");
    proc.addProcess(20, "curl");
    proc.setDescriptor(20, 3, "socket:[200]");
    ProcessSocketTable table(proc.root());

    struct Step {
        std::string name;
        std::function<void()> change;
        std::vector<std::uint64_t> wanted;
        std::size_t rescans;     // process reads: one read at some descriptors, then in full, counts twice
        std::size_t descriptors; // descriptors read
        std::map<std::uint64_t, std::int32_t> owners; // 0: nobody
    };
    // Outside procfs no descriptor count is known, so changes show only as sockets nobody is known to hold.
    const std::vector<Step> steps = {
        {"first refresh reads every process", [] {}, {100, 200}, 2, 4, {{100, 10}, {200, 20}, {7, 0}}},
        {"nothing changed: nothing is read", [] {}, {100, 200}, 0, 0, {{100, 10}, {200, 20}}},
        {"a new socket forces one full read",
         [&] { proc.setDescriptor(20, 4, "socket:[300]"); },
         {100, 200, 300},
         2,
         5,
         {{300, 20}}},
        {"a new process is read, alone",
         [&] {
             proc.addProcess(30, "ssh");
             proc.setDescriptor(30, 3, "socket:[400]");
         },
         {100, 200, 300, 400},
         1,
         1,
         {{400, 30}}},
        {"a process that ended is forgotten",
         [&] { proc.removeProcess(10); },
         {200, 300, 400},
         0,
         0,
         {{100, 0}, {200, 20}}},
        {"a socket replaced on its descriptor is found there, alone",
         [&] { proc.setDescriptor(20, 4, "socket:[500]"); },
         {200, 500, 400},
         1,
         1,
         {{500, 20}, {300, 0}}},
        {"a socket replaced on another descriptor is found by the full read after that",
         [&] {
             proc.setDescriptor(20, 4, "/home/user/file.txt");
             proc.setDescriptor(20, 6, "socket:[600]");
         },
         {200, 600, 400},
         3,
         5,
         {{600, 20}, {500, 0}, {200, 20}}},
        {"a socket nobody holds forces one full read", [] {}, {200, 600, 400, 999}, 2, 4, {{999, 0}}},
        {"and is then remembered", [] {}, {200, 600, 400, 999}, 0, 0, {{999, 0}, {600, 20}}},
        {"a socket opened after the listing is read along with a new one",
         [&] {
             proc.setDescriptor(20, 7, "socket:[700]");
             proc.setDescriptor(30, 4, "socket:[800]");
         },
         {200, 600, 400, 999, 800},
         2,
         6,
         {{800, 30}, {700, 20}}},
        {"and when replaced, the new one is found where it was, alone",
         [&] { proc.setDescriptor(20, 7, "socket:[701]"); },
         {200, 600, 400, 999, 800, 701},
         1,
         1,
         {{701, 20}, {700, 0}, {800, 30}}},
        {"a process that ended leaves the sockets still listed to nobody",
         [&] { proc.removeProcess(30); },
         {200, 600, 400, 999, 800, 701},
         1,
         4,
         {{400, 0}, {800, 0}, {701, 20}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        table.refresh(step.wanted);
        expectFiledAsLookedUp(table, step.wanted);
        EXPECT_EQ(table.lastRescanCount(), step.rescans);
        EXPECT_EQ(table.lastDescriptorReadCount(), step.descriptors);
        for (const auto& [inode, pid] : step.owners) {
            EXPECT_EQ(ownerPid(table, inode), pid) << "inode " << inode;
        }
    }
    ASSERT_NE(table.ownerOf(200), nullptr);
    EXPECT_EQ(table.ownerOf(200)->command, "curl");
}

// The kernel's listing is no snapshot: it can list a socket that closes right after, and the one opened on the same
// descriptor meanwhile. Told that the first one closed, the refresh reads that descriptor alone and finds the new
// socket there; not told, it reads every process.
TEST(ProcessSocketTable, ASocketClosedAsItWasListedLeadsToTheOneOnItsDescriptor) {
    struct Case {
        std::string name;
        std::vector<std::size_t> closed; // positions in the second refresh's list
        std::size_t rescans;
        std::size_t descriptors;
    };
    const std::vector<Case> cases = {
        {"told", {0}, 1, 1},
        {"not told", {}, 2, 4},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        FakeProc proc;
        proc.addProcess(10, "firefox-esr");
        proc.setDescriptor(10, 3, "socket:[100]");
        proc.setDescriptor(10, 4, "socket:[101]");
        proc.addProcess(20, "curl");
        proc.setDescriptor(20, 3, "socket:[200]");
        proc.setDescriptor(20, 4, "/home/user/file.txt");
        ProcessSocketTable table(proc.root());
        table.refresh(std::vector<std::uint64_t>{100, 101, 200});

        proc.setDescriptor(10, 3, "socket:[500]");
        const std::vector<ProcessSocketTable::WantedSocket> wanted = {
            {100, std::nullopt}, {101, std::nullopt}, {200, std::nullopt}, {500, std::nullopt}};
        table.refresh(wanted, {}, [&item] { return item.closed; });
        EXPECT_EQ(table.lastRescanCount(), item.rescans);
        EXPECT_EQ(table.lastDescriptorReadCount(), item.descriptors);
        EXPECT_EQ(ownerPid(table, 500), 10);
        EXPECT_EQ(ownerPid(table, 100), 0);
        EXPECT_EQ(ownerPid(table, 101), 10);
        EXPECT_EQ(ownerPid(table, 200), 20);
    }
}

// A socket nobody is known to hold that the kernel says closed is not looked for in every process; one it still
// holds is. (In a tree of our own: on a busy machine, processes that start or change meanwhile are read whatever the
// socket.)
TEST(ProcessSocketTable, ASocketThatClosedMeanwhileCostsNoFullRead) {
    FakeProc proc;
    std::vector<ProcessSocketTable::WantedSocket> wanted;
    for (const std::int32_t pid : {10, 20, 30}) {
        proc.addProcess(pid, "p" + std::to_string(pid));
        proc.setDescriptor(pid, 3, "socket:[" + std::to_string(pid * 10) + "]");
        wanted.push_back({static_cast<std::uint64_t>(pid) * 10, std::nullopt});
    }
    ProcessSocketTable table(proc.root());
    table.refresh(wanted);
    wanted.push_back({std::uint64_t{1} << 62, std::nullopt});
    wanted.push_back({(std::uint64_t{1} << 62) + 1, std::nullopt});
    std::vector<std::size_t> asked;
    table.refresh(wanted, [&asked](const std::vector<std::size_t>& positions) {
        asked = positions;
        return std::vector<bool>(positions.size(), false);
    });
    EXPECT_EQ(asked, (std::vector<std::size_t>{3, 4}));
    EXPECT_EQ(table.lastRescanCount(), 0U);
    table.refresh(wanted,
                  [](const std::vector<std::size_t>& positions) { return std::vector<bool>(positions.size(), true); });
    EXPECT_EQ(table.lastRescanCount(), 3U) << "a socket still open is looked for everywhere";
}

// A socket nobody is known to hold is looked for in the same refresh: where a socket that went was, then among the
// processes of the user the kernel reports for it, then among all the others; what none finds is remembered.
TEST(ProcessSocketTable, UnknownSocketsAreLookedForAmongTheirUsersProcessesFirst) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the test's processes other users needs root";
    }
    FakeProc proc;
    for (const std::int32_t pid : {10, 20, 30}) {
        proc.addProcess(pid, "p" + std::to_string(pid));
        proc.setDescriptor(pid, 3, "socket:[" + std::to_string(pid * 10) + "]");
    }
    // Process 40 of the same user holds no socket: it is read only once its user's processes that hold sockets
    // did not give them all.
    proc.addProcess(40, "p40");
    proc.setDescriptor(40, 3, "pipe:[41]");
    for (const std::int32_t pid : {10, 20, 40}) {
        ASSERT_EQ(::chown((proc.root() / std::to_string(pid) / "fd").c_str(), 1000, 1000), 0);
    }
    ProcessSocketTable table(proc.root());
    using Wanted = ProcessSocketTable::WantedSocket;
    const std::vector<Wanted> base = {{100, 1000}, {200, 1000}, {300, 0}};
    // What the kernel lists once process 20 replaced socket 200: the sockets still there, and `more`.
    const auto with = [](std::vector<Wanted> more) {
        more.insert(more.begin(), {{100, 1000}, {300, 0}});
        return more;
    };
    struct Step {
        std::string name;
        std::function<void()> change;
        std::vector<Wanted> wanted;
        std::size_t rescans;
        std::map<std::uint64_t, std::int32_t> owners; // 0: nobody
    };
    const std::vector<Step> steps = {
        {"first refresh reads every process", [] {}, base, 4, {{100, 10}, {200, 20}, {300, 30}}},
        {"a replaced socket is found where the old one was",
         [&] { proc.setDescriptor(20, 3, "socket:[500]"); },
         with({{500, 1000}}),
         1,
         {{500, 20}, {200, 0}}},
        {"a new socket is looked for among its user's processes that hold sockets",
         [&] { proc.setDescriptor(20, 5, "socket:[550]"); },
         with({{500, 1000}, {550, 1000}}),
         2,
         {{550, 20}}},
        {"a socket of another user's process is found by reading all",
         [&] { proc.setDescriptor(30, 4, "socket:[600]"); },
         with({{500, 1000}, {550, 1000}, {600, 1000}}),
         4,
         {{600, 30}}},
        {"a socket of an unknown user is looked for everywhere at once",
         [&] { proc.setDescriptor(10, 4, "socket:[700]"); },
         with({{500, 1000}, {550, 1000}, {600, 1000}, {700, std::nullopt}}),
         4,
         {{700, 10}}},
        {"a socket nobody holds is looked for once",
         [] {},
         with({{500, 1000}, {550, 1000}, {600, 1000}, {700, 1000}, {999, 1000}}),
         4,
         {{999, 0}}},
        {"and is then remembered",
         [] {},
         with({{500, 1000}, {550, 1000}, {600, 1000}, {700, 1000}, {999, 1000}}),
         0,
         {{999, 0}, {500, 20}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        table.refresh(step.wanted);
        expectFiledAsLookedUp(table, step.wanted);
        EXPECT_EQ(table.lastRescanCount(), step.rescans);
        for (const auto& [inode, pid] : step.owners) {
            EXPECT_EQ(ownerPid(table, inode), pid) << "inode " << inode;
        }
    }

    // A reader that is not root cannot read another user's descriptors: it does not look there for their sockets,
    // and still finds its own user's at once.
    ProcessSocketTable user(proc.root(), 1000);
    user.refresh(with({{500, 1000}, {600, 1000}, {700, 1000}}));
    proc.setDescriptor(30, 5, "socket:[800]");
    proc.setDescriptor(10, 5, "socket:[900]");
    user.refresh(with({{500, 1000}, {600, 1000}, {700, 1000}, {800, 0}}));
    EXPECT_EQ(user.lastRescanCount(), 0u);
    EXPECT_EQ(ownerPid(user, 800), 0);
    user.refresh(with({{500, 1000}, {600, 1000}, {700, 1000}, {900, 1000}}));
    EXPECT_EQ(user.lastRescanCount(), 2u);
    EXPECT_EQ(ownerPid(user, 900), 10);
}

// On procfs, a process that replaces a connection with another on the same descriptor keeps its descriptor count;
// the next refresh still finds the new connection with its owner.
TEST(ProcessSocketTable, AConnectionSwappedOnTheSameDescriptorIsFoundAtOnce) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    const TestSupport::TcpListener listener;
    ASSERT_TRUE(listener.isOpen());
    int command[2];
    int reply[2];
    ASSERT_EQ(::pipe2(command, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(reply, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds one connection on one descriptor; each byte read swaps it for a new one on that descriptor.
        ::close(command[1]);
        ::close(reply[0]);
        const int held = listener.connectClient();
        char byte = held >= 0 ? 1 : 0;
        (void)!::write(reply[1], &held, sizeof held);
        while (::read(command[0], &byte, 1) == 1) {
            const int fresh = listener.connectClient();
            byte = fresh >= 0 && ::dup2(fresh, held) == held ? 1 : 0;
            ::close(fresh);
            (void)!::write(reply[1], &byte, 1);
        }
        ::_exit(0);
    }
    ::close(command[0]);
    ::close(reply[1]);
    int held = -1;
    ASSERT_EQ(::read(reply[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
    ASSERT_GE(held, 0);
    const fs::path link = fs::path("/proc") / std::to_string(child) / "fd" / std::to_string(held);
    const auto inodeOf = [&link] {
        const std::string target = fs::read_symlink(link).string(); // "socket:[123]"
        return std::stoull(target.substr(8, target.size() - 9));
    };
    std::vector<int> accepted{listener.accept()};
    ProcessSocketTable table;
    table.refresh(std::vector<std::uint64_t>{inodeOf()});
    EXPECT_EQ(ownerPid(table, inodeOf()), child);
    for (int swap = 0; swap < 3; ++swap) {
        SCOPED_TRACE(swap);
        char byte = 1;
        ASSERT_EQ(::write(command[1], &byte, 1), 1);
        ASSERT_EQ(::read(reply[0], &byte, 1), 1);
        ASSERT_EQ(byte, 1);
        accepted.push_back(listener.accept());
        const std::uint64_t inode = inodeOf();
        table.refresh(std::vector<ProcessSocketTable::WantedSocket>{{inode, static_cast<std::uint32_t>(::geteuid())}});
        EXPECT_EQ(ownerPid(table, inode), child);
    }
    ::close(command[1]);
    ::waitpid(child, nullptr, 0);
    for (const int fd : accepted) {
        ::close(fd);
    }
    ::close(reply[0]);
}

// A process holding many sockets whose descriptor count changes is read at its other descriptors only; what it
// opened, closed or put on a reused descriptor number is still filed as a full read files it, also when a socket it
// closed stays open in a process it started. A socket both hold is theirs alike; once one of them puts a file on its
// descriptor, the socket is the other's alone: at the next refresh where that one's count changed, within the
// refreshes its holders are checked in where it did not.
TEST(ProcessSocketTable, AProcessWithManySocketsIsReReadWhereItChanged) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    int command[2];
    int reply[2];
    ASSERT_EQ(::pipe2(command, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(reply, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds 40 socket pairs. Commands: 'n' opens a pair, 'c' closes a descriptor, 'h' starts a process that
        // holds every descriptor this one holds, 'r' closes a descriptor and opens a pair (one end on its number),
        // 'f' puts a file on a descriptor; each answers with the descriptors it opened (or the holder's pid).
        ::close(command[1]);
        ::close(reply[0]);
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != command[0] && fd != reply[1]) {
                ::close(fd); // sockets the test process holds too are its own
            }
        }
        for (int i = 0; i < 40; ++i) {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                ::_exit(1);
            }
        }
        char byte = 0;
        while (::read(command[0], &byte, 1) == 1) {
            int fd = -1;
            if ((byte == 'c' || byte == 'r' || byte == 'f') && ::read(command[0], &fd, sizeof fd) == sizeof fd) {
                ::close(fd);
            }
            if (byte == 'f') {
                (void)!::open("/dev/null", O_RDONLY); // on the number just freed: the count stays
            }
            int answer[2] = {-1, -1};
            if (byte == 'n' || byte == 'r') {
                (void)!::socketpair(AF_UNIX, SOCK_STREAM, 0, answer);
            } else if (byte == 'h') {
                int hold[2];
                (void)!::pipe(hold);
                answer[0] = ::fork();
                if (answer[0] == 0) {
                    ::close(hold[1]);
                    (void)!::read(hold[0], &byte, 1); // until the one that started it ends
                    ::_exit(0);
                }
                ::close(hold[0]);
            }
            (void)!::write(reply[1], answer, sizeof answer);
        }
        ::_exit(0);
    }
    ::close(command[0]);
    ::close(reply[1]);
    const auto ask = [&](char byte, int fd = -1) {
        std::array<int, 2> answer{-1, -1};
        EXPECT_EQ(::write(command[1], &byte, 1), 1);
        if (fd >= 0) {
            EXPECT_EQ(::write(command[1], &fd, sizeof fd), static_cast<ssize_t>(sizeof fd));
        }
        EXPECT_EQ(::read(reply[0], answer.data(), sizeof answer), static_cast<ssize_t>(sizeof answer));
        return answer;
    };
    const auto socketsOfChild = [child] { return socketsOf(child); };
    const auto inodes = [](const std::map<int, std::uint64_t>& sockets) {
        std::vector<std::uint64_t> all;
        for (const auto& [fd, inode] : sockets) {
            all.push_back(inode);
        }
        return all;
    };

    std::array<int, 2> probe = ask('n'); // the child is ready once it answers
    std::map<int, std::uint64_t> held = socketsOfChild();
    ASSERT_GE(held.size(), 82u);
    ProcessSocketTable table;
    table.refresh(inodes(held));
    for (const auto& [fd, inode] : held) {
        ASSERT_EQ(ownerPid(table, inode), child) << "descriptor " << fd;
    }

    // Opened: both ends are found.
    const std::array<int, 2> opened = ask('n');
    held = socketsOfChild();
    table.refresh(inodes(held));
    for (const int fd : opened) {
        EXPECT_EQ(ownerPid(table, held.at(fd)), child) << "opened descriptor " << fd;
    }
    // Closed: its socket is nobody's.
    const std::uint64_t closedInode = held.at(probe[0]);
    ask('c', probe[0]);
    held = socketsOfChild();
    table.refresh(inodes(held));
    EXPECT_EQ(ownerPid(table, closedInode), 0);
    EXPECT_EQ(ownerPid(table, held.at(probe[1])), child);

    // A process the child starts holds its sockets too; the child then closes one of them and opens a pair, one
    // end on the freed number: the socket once there is the other process's now, and the new one the child's.
    const std::array<int, 2> holder = ask('h');
    ASSERT_GT(holder[0], 0);
    table.refresh(inodes(held));
    const int reused = held.begin()->first; // below every freed number: the new pair's first end goes there
    const std::uint64_t passedOn = held.at(reused);
    const std::array<int, 2> replaced = ask('r', reused);
    ASSERT_EQ(replaced[0], reused);
    std::vector<std::uint64_t> wanted = inodes(socketsOfChild());
    wanted.push_back(passedOn);
    table.refresh(wanted);
    const std::map<int, std::uint64_t> now = socketsOfChild();
    EXPECT_NE(now.at(reused), passedOn);
    EXPECT_EQ(ownerPid(table, now.at(reused)), child);
    EXPECT_EQ(ownerPid(table, now.at(replaced[1])), child);
    EXPECT_EQ(ownerPid(table, passedOn), holder[0]);
    const auto holders = [&table](std::uint64_t inode) { return holderPids(table, inode); };
    // By number, as `holders` lists them: the holder's number may be the lower one, where numbers wrapped around.
    std::vector<std::int32_t> bothHolders{child, holder[0]};
    std::sort(bothHolders.begin(), bothHolders.end());
    const std::uint64_t stillShared = held.rbegin()->second;
    EXPECT_EQ(holders(stillShared), bothHolders);

    for (const bool countChanges : {false, true}) {
        SCOPED_TRACE(countChanges ? "the count changes" : "the count stays");
        const int descriptor = std::next(held.begin(), countChanges ? 2 : 1)->first;
        const std::uint64_t letGo = held.at(descriptor);
        ask('f', descriptor);
        if (countChanges) {
            ask('n');
        }
        wanted = inodes(socketsOfChild());
        wanted.push_back(letGo);
        // At the next refresh where the count tells; where it does not, once the socket's turn to have its holders
        // read again comes.
        std::uint64_t refreshes = 0;
        do {
            table.refresh(wanted);
            expectFiledAsLookedUp(table, wanted);
            ++refreshes;
        } while (holders(letGo).size() > 1 && refreshes < ProcessSocketTable::kHolderCheckTurns);
        EXPECT_EQ(ownerPid(table, letGo), holder[0]);
        EXPECT_EQ(holders(letGo), (std::vector<std::int32_t>{holder[0]}));
        EXPECT_EQ(holders(stillShared), bothHolders);
        if (countChanges) {
            EXPECT_EQ(refreshes, 1U);
        }
    }

    ::close(command[1]);
    ::waitpid(child, nullptr, 0);
    ::waitpid(holder[0], nullptr, 0); // not our child: returns at once
    ::close(reply[0]);
}

// Sockets a crowd of processes inherited are not read again at every holder each refresh, which would cost sockets
// times holders reads every time: those the capture shows are read again at their holders in turns, each holder's
// descriptor once over the kHolderCheckTurns refreshes after the first; those it shows nothing of (unconnected UDP
// sockets) not at all. Every holder stays known. (Only the crowd's reads are counted: other processes of the machine
// come and go meanwhile, other tests' crowds among them.)
TEST(ProcessSocketTable, SocketsACrowdOfProcessesInheritedAreReadAgainInTurns) {
    if (!SocketDiagnostics::dumpInternetSockets()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    constexpr std::size_t count = 400;
    constexpr std::size_t holders = 40;
    constexpr std::size_t pairs = count * (holders + 1);
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "connected, shown" : "unconnected, not shown");
        const InheritedSockets crowd(shown ? InheritedSockets::Kind::connectedUdp : InheritedSockets::Kind::udp, count,
                                     holders);
        ASSERT_TRUE(crowd.ready());
        const std::vector<ProcessSocketTable::WantedSocket> wanted = asCaptured(crowd.sockets());
        ASSERT_EQ(wanted.size(), count);
        ASSERT_EQ(wanted.front().shown.has_value(), shown);
        std::vector<std::int32_t> all = crowd.processes();
        std::sort(all.begin(), all.end());
        ProcessSocketTable table;
        table.refresh(wanted);
        std::size_t reads = 0;
        for (std::uint64_t turn = 0; turn < ProcessSocketTable::kHolderCheckTurns; ++turn) {
            table.refresh(wanted);
            reads += crowdReads(table, all);
        }
        if (shown) {
            EXPECT_GE(reads, pairs);
            EXPECT_LT(reads, pairs + pairs / 2);
        } else {
            EXPECT_LT(reads, pairs / 4);
        }
        for (const ProcessSocketTable::WantedSocket& socket : {wanted.front(), wanted.back()}) {
            EXPECT_EQ(holderPids(table, socket.inode), all);
        }
    }
}

// A socket a crowd of processes inherited, that one of them aims elsewhere before every refresh, costs each refresh a
// read at each holder's one descriptor, not every descriptor of the crowd: a process that took it is looked for
// among the others, and the crowd holds it. Every holder stays known.
TEST(ProcessSocketTable, ASharedSocketAimedElsewhereBeforeEveryRefreshCostsItsHoldersOneReadEach) {
    if (!SocketDiagnostics::dumpInternetSockets()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    const InheritedSockets crowd(InheritedSockets::Kind::udp, 400, 40);
    ASSERT_TRUE(crowd.ready());
    std::vector<std::int32_t> all = crowd.processes();
    std::sort(all.begin(), all.end());
    const auto [fd, inode] = *crowd.sockets().begin();
    ProcessSocketTable table;
    table.refresh(asCaptured(crowd.sockets()));
    for (std::uint16_t refresh = 0; refresh < 10; ++refresh) {
        SCOPED_TRACE(refresh);
        const auto port = static_cast<std::uint16_t>(9000 + refresh);
        ASSERT_TRUE(crowd.aimElsewhere(fd, port)); // the first time, it is shown only since
        const std::vector<ProcessSocketTable::WantedSocket> wanted = asCaptured(crowd.sockets());
        ASSERT_TRUE(std::any_of(wanted.begin(), wanted.end(), [&, inode = inode](const auto& socket) {
            return socket.inode == inode && socket.shown && socket.shown->remotePort == port;
        }));
        table.refresh(wanted);
        EXPECT_LE(crowdReads(table, all), all.size());
        EXPECT_EQ(holderPids(table, inode), all);
    }
}

// A process that took a socket another holds, its descriptor count unchanged, and aims it elsewhere at every refresh
// is found in the look's turns: each refresh reads at most the look's most besides the holder's descriptor, whole
// processes or stretches of one that holds more, from where the last one stopped, and the taker is named once the
// look has come round to it. A holder that moved the socket to another descriptor is read in full at once. Once
// nothing is aimed elsewhere any more, the look ends with its round.
TEST(ProcessSocketTable, ASocketAimedElsewhereIsLookedForInTurnsWithinABudget) {
    auto reader = std::make_unique<FakeDescriptors>();
    FakeDescriptors& proc = *reader;
    proc.addProcess(10, "holder");
    proc.setDescriptor(10, 3, 100);
    // Numbered below the taker, so that the look comes to it last: 12 processes of 1,000 descriptors, and one of
    // 6,000 that takes two refreshes' most.
    constexpr int crowd = 12;
    constexpr int descriptors = 1000;
    for (std::int32_t pid = 20; pid < 20 + crowd; ++pid) {
        proc.addProcess(pid, "worker");
        for (int fd = 0; fd < descriptors; ++fd) {
            proc.setDescriptor(pid, fd, fd % 2 == 0 ? 0 : static_cast<std::uint64_t>(pid * 10000 + fd));
        }
    }
    proc.addProcess(90, "hoarder");
    for (int fd = 0; fd < 6000; ++fd) {
        proc.setDescriptor(90, fd, 0);
    }
    proc.addProcess(500, "taker");
    proc.setDescriptor(500, 3, 0);

    ProcessSocketTable table(std::move(reader));
    const auto aimedAt = [](std::uint16_t port) {
        return std::vector<ProcessSocketTable::WantedSocket>{
            {100, std::nullopt, ProcessSocketTable::ShownAs{1, port, {127, 0, 0, 3}}}};
    };
    table.refresh(aimedAt(9000));
    // Processes and descriptors to look in, one read each: all but the holder's.
    constexpr std::size_t work = crowd * (descriptors + 1) + 6001 + 2;
    constexpr std::size_t bound = (work + ProcessSocketTable::kLookMost - 1) / ProcessSocketTable::kLookMost + 1;

    struct Step {
        std::string name;
        std::function<void()> change;
        std::vector<std::int32_t> holders;
        std::size_t within; // refreshes
    };
    const std::vector<Step> steps = {
        {"taken by a process whose count stays", [&] { proc.setDescriptor(500, 3, 100); }, {10, 500}, bound},
        {"moved by its holder to another descriptor",
         [&] {
             proc.setDescriptor(10, 3, 0);
             proc.setDescriptor(10, 7, 100);
         },
         {10, 500},
         1},
    };
    std::uint16_t port = 9000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        std::size_t refreshes = 0;
        do {
            table.refresh(aimedAt(++port));
            ++refreshes;
            EXPECT_LE(table.lastDescriptorReadCount(), ProcessSocketTable::kLookMost + 2);
        } while (holderPids(table, 100) != step.holders && refreshes < 3 * bound);
        EXPECT_EQ(holderPids(table, 100), step.holders);
        EXPECT_LE(refreshes, step.within);
    }
    ASSERT_NE(table.ownerOf(100), nullptr);

    // Aimed the same way from now on: the look ends with its round, and a refresh then reads nothing.
    std::size_t refreshes = 0;
    do {
        table.refresh(aimedAt(port));
        ++refreshes;
        EXPECT_LE(table.lastDescriptorReadCount(), ProcessSocketTable::kLookMost + 2);
    } while (table.lastDescriptorReadCount() > 0 && refreshes < 3 * bound);
    EXPECT_LE(refreshes, bound + 1);
    table.refresh(aimedAt(port));
    EXPECT_EQ(table.lastDescriptorReadCount(), 0U);
    EXPECT_EQ(holderPids(table, 100), (std::vector<std::int32_t>{10, 500}));
}

// A process that lets go of a socket it shares with others, its descriptor count unchanged (the descriptor holds a
// file now), holds it no longer: within kHolderCheckTurns refreshes while nothing else tells, at the next refresh
// once the socket's state changed (the peer of a TCP connection closed it; told in another order than before, as the
// kernel may list sockets). The sockets it kept stay shared.
TEST(ProcessSocketTable, AHolderThatLetGoOfASharedSocketIsFoundWithinItsTurns) {
    if (!SocketDiagnostics::dumpInternetSockets()) {
        GTEST_SKIP() << "netlink sock_diag is not available here";
    }
    struct Case {
        std::string name;
        InheritedSockets::Kind kind;
        std::uint64_t foundWithin; // refreshes
    };
    const std::vector<Case> cases = {
        {"connected UDP, nothing else changes", InheritedSockets::Kind::connectedUdp,
         ProcessSocketTable::kHolderCheckTurns},
        {"TCP, closed by its peer", InheritedSockets::Kind::tcp, 1},
    };
    constexpr std::size_t count = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::TcpListener listener;
        ASSERT_TRUE(listener.isOpen());
        const InheritedSockets shared(c.kind, count, 2, &listener);
        ASSERT_TRUE(shared.ready());
        std::vector<int> accepted;
        for (std::size_t i = 0; c.kind == InheritedSockets::Kind::tcp && i < count; ++i) {
            accepted.push_back(listener.accept());
        }
        ProcessSocketTable table;
        table.refresh(asCaptured(shared.sockets()));

        const std::int32_t owner = shared.processes()[0];
        const std::int32_t lettingGo = shared.processes()[1];
        const std::int32_t keeping = shared.processes()[2];
        const std::vector<std::int32_t> all = holderPids(table, shared.sockets().begin()->second);
        ASSERT_EQ(all.size(), 3U);
        std::vector<std::uint64_t> letGo;
        std::vector<std::uint64_t> kept;
        bool even = true;
        for (const auto& [fd, inode] : shared.sockets()) {
            if (even) {
                ASSERT_TRUE(shared.letGo(fd));
                letGo.push_back(inode);
            } else {
                kept.push_back(inode);
            }
            even = !even;
        }
        ASSERT_EQ(socketsOf(lettingGo).size(), kept.size());
        for (const int fd : accepted) {
            ::close(fd);
        }
        std::vector<ProcessSocketTable::WantedSocket> wanted;
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            wanted = asCaptured(shared.sockets());
            return accepted.empty() || std::all_of(wanted.begin(), wanted.end(), [](const auto& socket) {
                       constexpr std::uint8_t closeWait = 8;
                       return socket.shown && socket.shown->state == closeWait;
                   });
        }));
        if (!accepted.empty()) {
            std::reverse(wanted.begin(), wanted.end());
        }

        std::vector<std::int32_t> remaining{owner, keeping};
        std::sort(remaining.begin(), remaining.end());
        std::map<std::uint64_t, std::uint64_t> foundAt; // by inode: the refresh that found it let go of
        for (std::uint64_t refresh = 1; refresh <= 3 * ProcessSocketTable::kHolderCheckTurns; ++refresh) {
            table.refresh(wanted);
            expectFiledAsLookedUp(table, wanted);
            for (const std::uint64_t inode : letGo) {
                if (!foundAt.contains(inode) && holderPids(table, inode) == remaining) {
                    foundAt[inode] = refresh;
                }
            }
        }
        for (const std::uint64_t inode : letGo) {
            ASSERT_TRUE(foundAt.contains(inode)) << "inode " << inode;
            EXPECT_LE(foundAt[inode], c.foundWithin) << "inode " << inode;
        }
        for (const std::uint64_t inode : kept) {
            EXPECT_EQ(holderPids(table, inode), all) << "inode " << inode;
        }
    }
}

// Enough processes to be read on several threads: each socket still goes to its own process, and one held by two
// goes to one of them, whichever the walk of the tree met first, as a one-by-one read would.
TEST(ProcessSocketTable, ManyProcessesReadAtOnce) {
    FakeProc proc;
    constexpr std::int32_t count = 40;
    for (std::int32_t pid = 100; pid < 100 + count; ++pid) {
        proc.addProcess(pid, "app" + std::to_string(pid));
        proc.setDescriptor(pid, 3, "socket:[" + std::to_string(pid * 10) + "]");
        proc.setDescriptor(pid, 4, "socket:[" + std::to_string(pid * 10 + 1) + "]");
        proc.setDescriptor(pid, 5, "socket:[1]"); // shared by all
    }
    std::vector<std::uint64_t> wanted{1};
    for (std::int32_t pid = 100; pid < 100 + count; ++pid) {
        wanted.push_back(static_cast<std::uint64_t>(pid) * 10);
        wanted.push_back(static_cast<std::uint64_t>(pid) * 10 + 1);
    }
    std::int32_t firstListed = 0;
    for (const auto& item : fs::directory_iterator(proc.root())) {
        firstListed = std::stoi(item.path().filename().string());
        break;
    }
    ProcessSocketTable table(proc.root());
    table.refresh(wanted);
    EXPECT_EQ(table.lastRescanCount(), static_cast<std::size_t>(count));
    for (std::int32_t pid = 100; pid < 100 + count; ++pid) {
        SCOPED_TRACE(pid);
        const auto first = static_cast<std::uint64_t>(pid) * 10;
        for (const std::uint64_t inode : {first, first + 1}) {
            ASSERT_NE(table.ownerOf(inode), nullptr);
            EXPECT_EQ(table.ownerOf(inode)->pid, pid);
            EXPECT_EQ(table.ownerOf(inode)->command, "app" + std::to_string(pid));
        }
    }
    EXPECT_EQ(ownerPid(table, 1), firstListed);
}

// A process holding thousands of descriptors has them read in pieces, side by side: every socket is filed with it,
// the other descriptors are counted and dropped, and a socket it shares with another process stays with the one
// listed first, as reading the processes one after the other files it.
TEST(ProcessSocketTable, AProcessWithThousandsOfDescriptorsIsReadWhole) {
    FakeProc proc;
    proc.addProcess(100, "first");
    proc.setDescriptor(100, 3, "socket:[7]");
    proc.addProcess(200, "server");
    constexpr int descriptors = 1500;
    std::vector<std::uint64_t> wanted{7};
    for (int fd = 3; fd < 3 + descriptors; ++fd) {
        if (fd % 3 == 0) {
            proc.setDescriptor(200, fd, "/var/log/server.log");
        } else {
            proc.setDescriptor(200, fd, "socket:[" + std::to_string(100000 + fd) + "]");
            wanted.push_back(static_cast<std::uint64_t>(100000 + fd));
        }
    }
    proc.setDescriptor(200, 3 + descriptors, "socket:[7]");
    ProcessSocketTable table(proc.root());
    table.refresh(wanted);

    EXPECT_EQ(table.lastDescriptorReadCount(), static_cast<std::size_t>(descriptors + 2));
    int filed = 0;
    for (std::size_t i = 1; i < wanted.size(); ++i) {
        const SocketOwner* owner = table.ownerOf(wanted[i]);
        filed += owner != nullptr && owner->pid == 200 && owner->command == "server" ? 1 : 0;
    }
    EXPECT_EQ(filed, static_cast<int>(wanted.size()) - 1);
    std::int32_t firstListed = 0;
    for (const auto& item : fs::directory_iterator(proc.root())) {
        firstListed = std::stoi(item.path().filename().string());
        break;
    }
    EXPECT_EQ(ownerPid(table, 7), firstListed);
    EXPECT_EQ(ownerPid(table, 100000 + 3), 0); // a file, never a socket
}

// Many sockets replaced at once in several processes (a poll under churn) are re-read side by side; what is filed
// is what reading them one process after the other files: each new socket with its process, a descriptor that now
// holds a file or was closed dropped, and the sockets that stayed read no more.
TEST(ProcessSocketTable, ManySocketsReplacedInSeveralProcessesAreFoundWhereTheOldOnesWere) {
    FakeProc proc;
    constexpr int perProcess = 400;
    const std::vector<std::int32_t> pids{10, 20, 30};
    const auto inode = [](std::int32_t pid, int fd, int generation) {
        return static_cast<std::uint64_t>(pid) * 100000 + static_cast<std::uint64_t>(generation) * 10000 +
               static_cast<std::uint64_t>(fd);
    };
    std::vector<std::uint64_t> wanted;
    for (const std::int32_t pid : pids) {
        proc.addProcess(pid, "worker" + std::to_string(pid));
        for (int fd = 3; fd < 3 + perProcess; ++fd) {
            proc.setDescriptor(pid, fd, "socket:[" + std::to_string(inode(pid, fd, 0)) + "]");
            wanted.push_back(inode(pid, fd, 0));
        }
    }
    ProcessSocketTable table(proc.root());
    table.refresh(wanted);

    // Every other descriptor gets a new socket; in the first process one now holds a file and one is closed.
    wanted.clear();
    std::map<std::uint64_t, std::int32_t> owners;
    for (const std::int32_t pid : pids) {
        for (int fd = 3; fd < 3 + perProcess; ++fd) {
            if (fd % 2 == 1) {
                wanted.push_back(inode(pid, fd, 0));
                owners[inode(pid, fd, 0)] = pid;
            } else if (pid == 10 && fd == 4) {
                proc.setDescriptor(pid, fd, "/home/user/notes.txt");
                owners[inode(pid, fd, 0)] = 0;
            } else if (pid == 10 && fd == 6) {
                fs::remove(proc.root() / std::to_string(pid) / "fd" / std::to_string(fd));
                owners[inode(pid, fd, 0)] = 0;
            } else {
                proc.setDescriptor(pid, fd, "socket:[" + std::to_string(inode(pid, fd, 1)) + "]");
                wanted.push_back(inode(pid, fd, 1));
                owners[inode(pid, fd, 1)] = pid;
                owners[inode(pid, fd, 0)] = 0;
            }
        }
    }
    table.refresh(wanted);
    EXPECT_EQ(table.lastRescanCount(), pids.size());
    EXPECT_EQ(table.lastDescriptorReadCount(), pids.size() * perProcess / 2);
    for (const auto& [socket, pid] : owners) {
        EXPECT_EQ(ownerPid(table, socket), pid) << "inode " << socket;
    }
    ASSERT_NE(table.ownerOf(inode(20, 4, 1)), nullptr);
    EXPECT_EQ(table.ownerOf(inode(20, 4, 1))->command, "worker20");

    // Nothing changed since: nothing is read.
    table.refresh(wanted);
    EXPECT_EQ(table.lastDescriptorReadCount(), 0U);
}

// On procfs the first refresh reads every process, which is the full read a socket nobody holds asks for: the
// second refresh does not read them all again for it.
TEST(ProcessSocketTable, TheFirstRefreshIsTheFullRead) {
    if (!fs::exists("/proc/self/fd")) {
        GTEST_SKIP() << "no /proc here";
    }
    const std::vector<std::uint64_t> wanted{std::uint64_t{1} << 62}; // no socket has this inode
    ProcessSocketTable table;
    table.refresh(wanted);
    const std::size_t first = table.lastRescanCount();
    table.refresh(wanted);
    // Processes that start or change meanwhile are read; the others are not.
    EXPECT_LT(table.lastRescanCount(), first / 2 + 1) << "of " << first;
}

TEST(ProcessSocketTable, ExecutablePathOfAProcess) {
    EXPECT_EQ(processExecutablePath(static_cast<std::int32_t>(::getpid())), fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(processExecutablePath(0), "");
    EXPECT_EQ(processExecutablePath(-5), "");

    FakeProc proc;
    proc.addProcess(42, "odd");
    fs::create_symlink("/opt/caf\xC3\xA9/bin/\xFFtool", proc.root() / "42" / "exe");
    EXPECT_EQ(processExecutablePath(42, proc.root()), "/opt/caf\xC3\xA9/bin/\xEF\xBF\xBDtool");
}

// The reader on procfs (this process's own folder) and on a tree laid out the same way: the descriptors from a
// number on, lowest first and at most so many (procfs seeks there); the socket each refers to, none for a pipe,
// through the open folder or by its path alone; the command name; and nothing of a process that is gone.
TEST(ProcessDescriptorReader, ListsAndReadsTheDescriptorsOfAProcess) {
    // A socket, then a pipe's two ends, at numbers above any other this process holds.
    struct Held {
        int socket = -1;
        int pipeRead = -1;
        int pipeWrite = -1;
        ~Held() {
            for (const int fd : {socket, pipeRead, pipeWrite}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
        }
    } held;
    const auto moveAbove = [](int fd, int least) {
        const int moved = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, least);
        if (fd >= 0) {
            ::close(fd);
        }
        return moved;
    };
    int pipe[2] = {-1, -1};
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    held.socket = moveAbove(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), 900);
    ASSERT_GE(held.socket, 900);
    held.pipeRead = moveAbove(pipe[0], held.socket + 1);
    held.pipeWrite = moveAbove(pipe[1], held.pipeRead + 1);
    ASSERT_GE(held.pipeWrite, 0);
    struct stat socketInfo {};
    ASSERT_EQ(::fstat(held.socket, &socketInfo), 0);
    const std::uint64_t inode = socketInfo.st_ino;
    const auto pid = static_cast<std::int32_t>(::getpid());
    std::ifstream commFile("/proc/self/comm");
    std::string command;
    std::getline(commFile, command);

    FakeProc tree;
    tree.addProcess(pid, command);
    tree.setDescriptor(pid, 3, "socket:[5]");
    tree.setDescriptor(pid, held.socket, "socket:[" + std::to_string(inode) + "]");
    tree.setDescriptor(pid, held.pipeRead, "pipe:[7]");
    tree.setDescriptor(pid, held.pipeWrite, "pipe:[7]");

    struct Case {
        std::string name;
        fs::path root;
    };
    for (const Case& item : {Case{"procfs", "/proc"}, Case{"a tree", tree.root()}}) {
        SCOPED_TRACE(item.name);
        if (!fs::exists(item.root / "self" / "fd") && item.root == "/proc") {
            continue; // no /proc here
        }
        const ProcDescriptorReader reader(item.root);
        const auto list = [&](std::int32_t from, std::size_t most, bool& more) {
            std::vector<std::int32_t> numbers;
            DescriptorFolder folder = reader.openDescriptors(pid, true);
            EXPECT_TRUE(folder);
            more = reader.listDescriptors(folder, from, most, numbers);
            return numbers;
        };
        bool more = false;
        const std::vector<std::int32_t> all = list(0, std::numeric_limits<std::size_t>::max(), more);
        EXPECT_FALSE(more);
        EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        ASSERT_GE(all.size(), 3U);
        EXPECT_EQ(std::vector<std::int32_t>(all.end() - 3, all.end()),
                  (std::vector<std::int32_t>{held.socket, held.pipeRead, held.pipeWrite}));
        EXPECT_EQ(list(held.socket, 1, more), std::vector<std::int32_t>{held.socket});
        EXPECT_TRUE(more);
        EXPECT_EQ(list(held.socket + 1, 5, more), (std::vector<std::int32_t>{held.pipeRead, held.pipeWrite}));
        EXPECT_FALSE(more);

        const DescriptorFolder folder = reader.openDescriptors(pid, false);
        ASSERT_TRUE(folder);
        std::uint64_t inodes[2] = {1, 1};
        reader.readSockets(folder, std::vector<std::int32_t>{held.socket, held.pipeRead}, inodes);
        EXPECT_EQ(inodes[0], inode);
        EXPECT_EQ(inodes[1], 0U);
        EXPECT_EQ(reader.socketAt(pid, held.socket), inode);
        EXPECT_EQ(reader.socketAt(pid, held.pipeRead), 0U);
        EXPECT_EQ(reader.command(pid), command);

        const std::vector<ProcessDescriptorReader::ListedProcess> processes = reader.listProcesses();
        const auto self =
            std::find_if(processes.begin(), processes.end(), [pid](const auto& process) { return process.pid == pid; });
        ASSERT_NE(self, processes.end());
        EXPECT_EQ(self->uid, ::geteuid());
        EXPECT_NE(self->folder, 0U);

        constexpr std::int32_t gone = 1 << 30; // above any pid the kernel gives
        EXPECT_FALSE(reader.openDescriptors(gone, true));
        EXPECT_EQ(reader.socketAt(gone, 3), 0U);
        EXPECT_EQ(reader.command(gone), "");
    }
}

TEST(DesktopApplications, UnitNamesToDesktopIds) {
    struct Case {
        std::string unit;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"app-gnome-firefox\\x2desr-2211.scope", {"gnome-firefox-esr", "firefox-esr"}},
        {"app-org.gnome.Terminal-4402.scope", {"org.gnome.Terminal"}},
        {"app-flatpak-org.mozilla.firefox-51.scope", {"flatpak-org.mozilla.firefox", "org.mozilla.firefox"}},
        {"app-org.kde.konsole@0a1b2c.service", {"org.kde.konsole"}},
        {"app-gnome-org.gnome.Nautilus@1.service", {"gnome-org.gnome.Nautilus", "org.gnome.Nautilus"}},
        {"session-2.scope", {}},
        {"user@1000.service", {}},
        {"app.slice", {}},
        {"app--1.scope", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(DesktopApplicationIndex::desktopIdsFromUnit(c.unit), c.ids);
    }
}

TEST(DesktopApplications, ProcessesBelongToTheirEntries) {
    TestSupport::TemporaryDirectory home;
    TestSupport::TemporaryDirectory system;
    FakeProc proc;
    auto entry = [](const fs::path& folder, const std::string& file, const std::string& body) {
        fs::create_directories((folder / file).parent_path());
        std::ofstream(folder / file) << body;
    };
    const fs::path tool = home.path() / "bin" / "mail-client";
    entry(system.path(), "org.example.Mail.desktop",
          "[Desktop Entry]\nType=Application\nName=Mail\nIcon=mail\nExec=env LANG=C " + tool.string() +
              " %u\n"
              "[Desktop Action new]\nName=Not the name\n");
    entry(system.path(), "firefox-esr.desktop", "[Desktop Entry]\nType=Application\nName=Firefox ESR\nExec=false\n");
    entry(system.path(), "org.example.Script.desktop",
          "[Desktop Entry]\nType=Application\nName=Script\nExec=/usr/bin/python3 /opt/script.py\n");
    entry(system.path(), "vendor/tool.desktop", "[Desktop Entry]\nType=Application\nName=Vendor Tool\nExec=/x/y\n");
    entry(system.path(), "org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nName=Old\nExec=/x/z\n");
    // The user's own folder comes first: its entry hides the system's.
    entry(home.path(), "org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    entry(system.path(), "org.example.Flat.desktop", "[Desktop Entry]\nType=Application\nName=Flat App\nIcon=flat\n");

    proc.writeFile(100, "cgroup",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                   "app-gnome-firefox\\x2desr-2211.scope\n");
    proc.writeFile(101, "cgroup", "0::/user.slice/user-1000.slice/session-2.scope\n");
    proc.writeFile(103, "cgroup",
                   "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                   "app-gnome-org.example.Mail-77.scope\n");
    proc.writeFile(102, "root/.flatpak-info", "[Application]\nname=org.example.Flat\nruntime=runtime/x\n");

    DesktopApplicationIndex index({home.path(), system.path()}, proc.root());
    struct Case {
        std::string name;
        std::int32_t pid;
        std::string executable;
        std::optional<DesktopApplication> expected;
    };
    const std::vector<Case> cases = {
        // A scope names its application only when the entry's program is the process's executable: anyone may
        // start any program in a scope of any name.
        {"systemd scope of another program", 100, "/usr/lib/firefox-esr/firefox-esr",
         DesktopApplication{"Firefox ESR", "firefox-esr", "", false}},
        {"systemd scope of its program", 103, tool.string(), DesktopApplication{"Mail", "org.example.Mail", "mail"}},
        {"a program started in the scope", 103, "/usr/bin/curl",
         DesktopApplication{"Mail", "org.example.Mail", "mail", false}},
        {"a program of another entry started in the scope", 103, "/x/y",
         DesktopApplication{"Vendor Tool", "vendor-tool", ""}},
        {"no executable to confirm it", 103, "", DesktopApplication{"Mail", "org.example.Mail", "mail", false}},
        {"flatpak", 102, "/app/bin/flat", DesktopApplication{"Flat App", "org.example.Flat", "flat"}},
        {"Exec names the executable", 101, tool.string(), DesktopApplication{"Mail", "org.example.Mail", "mail"}},
        {"entry in a subfolder", 101, "/x/y", DesktopApplication{"Vendor Tool", "vendor-tool", ""}},
        {"an interpreter names no application", 101, "/usr/bin/python3", std::nullopt},
        {"a hidden entry hides the id", 101, "/x/z", std::nullopt},
        {"nothing claims it", 101, "/usr/bin/curl", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.applicationFor(c.pid, c.executable), c.expected);
    }

    // A new entry shows after a refresh.
    entry(system.path(), "curl.desktop", "[Desktop Entry]\nType=Application\nName=cURL\nExec=/usr/bin/curl\n");
    index.refresh();
    EXPECT_EQ(index.applicationFor(101, "/usr/bin/curl"), (DesktopApplication{"cURL", "curl", ""}));
}
