#pragma once

#include "HarbrixCore/Platform/ProcessDescriptorReader.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Which process holds which socket: a map from socket inode to process, built from /proc/<pid>/fd and kept between
// refreshes. A refresh lists /proc and re-reads the descriptors of processes that are new or whose descriptor count
// changed (the size of /proc/<pid>/fd on procfs 6.2 and later). A process that held many sockets when last read is
// re-read in part: its descriptors are listed, and only those that did not hold a socket the caller still asks for
// and no other process holds are read (under churn, a server or a browser opens and closes a few of its thousands;
// a socket another process holds too is listed while that one holds it). Should a socket asked for
// still be missing after that (a descriptor passed on and its number reused), such processes are read in full
// first. A process can replace a socket without a change in
// count, so a socket asked for that no known process holds is looked for in the same refresh: first at the
// descriptors that held the sockets asked for last time and not this time, or that the kernel closed since it listed
// them (a process that closes a socket and opens another gets the freed descriptor number back), then in all
// descriptors of the processes of the socket's user (who made it, as the kernel reports) that held sockets, then of
// that user's other processes, then of all others. What even that leaves unattributed (sockets of processes that may
// not be read here, or that closed meanwhile) is remembered, so that it does not cost a full read again while it stays.
// A socket several processes hold (inherited or passed on) is filed under each of them. Its holders are read again
// at that socket's descriptor where something says one may have changed, and in turns otherwise, never all of them
// every refresh (thousands of sockets a few hundred processes inherited would cost that many reads each time):
// - a process whose descriptor count changed is read, as above;
// - a socket the caller shows whose remote end changed, or that it did not show before (connected, or listening,
//   since), is read again at each of its holders (a holder that no longer has it there is read in full), and is
//   then looked for in the other processes in turns, within a budget a refresh (see kLookLeast): a process that
//   took it from another (pidfd_getfd, or a descriptor passed on) with its count unchanged and aimed it elsewhere is
//   named within a few refreshes, and no refresh reads every process for it;
// - a socket the caller shows whose state alone changed is read again at each of its holders;
// - a shown socket several processes hold is read again at each of its holders once every kHolderCheckTurns
//   refreshes (the refreshes whose number is its inode's, modulo that): a holder that let go of it, or put another
//   socket on its descriptor, with its count unchanged, holds it no longer within that many refreshes.
// The holders of a socket the caller shows nothing of (an unconnected UDP socket) are not read again for it: once it
// is shown, its remote end or its showing changed, and every holder is looked for.
// A process whose /proc folder is another one than when it was read (another process under the same number) is read
// in full as a new one.
//
// Owner: the socket monitor. Not thread-safe: the caller serialises refresh() and the look-ups.

struct SocketOwner {
    std::int32_t pid = 0;
    std::string command; // /proc/<pid>/comm
};

class ProcessSocketTable {
public:
    // `readerUid`: the user this process reads /proc as (none: its effective user). Unless that is root, another
    // user's sockets are not looked for: that user's descriptors cannot be read.
    explicit ProcessSocketTable(std::filesystem::path procRoot = "/proc",
                                std::optional<std::uint32_t> readerUid = std::nullopt);
    // Reads what processes hold through `reader` (a test's substitute) instead of /proc.
    explicit ProcessSocketTable(std::unique_ptr<ProcessDescriptorReader> reader,
                                std::optional<std::uint32_t> readerUid = std::nullopt);

    // How many refreshes it takes at most to read each holder of a shown socket several processes hold again.
    static constexpr std::uint64_t kHolderCheckTurns = 5;

    // The look for a socket aimed elsewhere reads, each refresh, a (kHolderCheckTurns - 1)-th of the descriptors (and
    // one more for each process) of the processes it looks in, at least kLookLeast and at most kLookMost of them,
    // going on where the last refresh stopped; a process holding more than the rest of a refresh's share is read a
    // stretch of descriptors at a time. It looks in every process but those read in full since the socket was last
    // aimed elsewhere, those known to hold every socket looked for, those that hold no descriptor and those this
    // process may not read. So a process that took the socket is named within kHolderCheckTurns refreshes wherever
    // the processes it looks in hold at most (kHolderCheckTurns - 1) * kLookMost descriptors and processes together
    // (one refresh is left for those that came or grew meanwhile), and within ceil(their number / kLookMost) + 1
    // refreshes beyond that; meanwhile the look costs a refresh at most kLookMost descriptor reads besides the
    // holders' own.
    static constexpr std::size_t kLookLeast = 1024;
    static constexpr std::size_t kLookMost = 4096;

    // What the caller shows of a socket: its state and remote end, as the kernel gives them.
    struct ShownAs {
        std::uint8_t state = 0;
        std::uint16_t remotePort = 0;
        std::array<std::uint8_t, 16> remoteAddress{};
        bool operator==(const ShownAs&) const = default;
    };

    // A socket about to be looked up: its inode and, when known, the user the kernel reports for it.
    struct WantedSocket {
        std::uint64_t inode = 0;
        std::optional<std::uint32_t> uid;
        // What the caller shows of it (a connection or a listener); none when it shows nothing of it.
        std::optional<ShownAs> shown = ShownAs{};
    };

    // Which of the wanted sockets (by their positions in the list given to refresh) the kernel still holds.
    using OpenCheck = std::function<std::vector<bool>(const std::vector<std::size_t>& positions)>;

    // Which of the wanted sockets (by position) the kernel has closed since it listed them, as far as it has told.
    using ClosedSinceListing = std::function<std::vector<std::size_t>()>;

    // Brings the map up to date so that every wanted socket that a readable process held during the refresh is
    // found with its owner. `stillOpen`, when given, is asked about the sockets still unknown before any process
    // is read in full for them: one that closed since the caller listed it is not looked for (under churn some
    // always do, and each would cost a full read of every process). `closedSinceListing`, when given, is asked
    // once a socket is found unknown: the kernel lists a socket closed while it was listing, and another one opened
    // meanwhile on the same descriptor; the descriptors of the closed ones are read again.
    void refresh(const std::vector<WantedSocket>& wanted, const OpenCheck& stillOpen = {},
                 const ClosedSinceListing& closedSinceListing = {});
    // The same for sockets of unknown users.
    void refresh(const std::vector<std::uint64_t>& wantedInodes);

    // The process holding the socket (of several, the first one found), or none when no readable process holds it.
    const SocketOwner* ownerOf(std::uint64_t inode) const;
    // Every process holding the socket, ownerOf's first.
    std::vector<const SocketOwner*> holdersOf(std::uint64_t inode) const;
    // The owner of each socket the last refresh was given, in its order (null where ownerOf gives none): what
    // ownerOf gives for each, found by the refresh's own look-ups. Valid until the next refresh.
    const std::vector<const SocketOwner*>& wantedOwners() const { return wantedOwners_; }
    // The other holders of the sockets the last refresh was given that several processes hold (a descriptor
    // inherited or passed on) and that the caller shows: each with the socket's position in that list. Valid until
    // the next refresh.
    const std::vector<std::pair<std::size_t, const SocketOwner*>>& wantedOtherHolders() const {
        return wantedOtherHolders_;
    }

    // How many processes the last refresh re-read, in full or at some descriptors (for tests and benchmarks).
    std::size_t lastRescanCount() const { return lastRescanCount_; }
    // How many descriptors the last refresh read (for tests and benchmarks).
    std::size_t lastDescriptorReadCount() const { return lastDescriptorReadCount_; }
    // How many of them were the process's (for tests: other processes of the machine come and go meanwhile).
    std::size_t lastDescriptorReadCount(std::int32_t pid) const;

    // A socket descriptor of a process: its number, the socket's inode, and the refresh that read it (0 once a
    // re-read found the same socket there).
    struct SocketDescriptor {
        std::int32_t fd = 0;
        std::uint64_t inode = 0;
        std::uint64_t readBy = 0;
    };

private:
    struct ProcessEntry {
        SocketOwner owner;
        std::int64_t descriptorCount = -1;     // -1: not reported by this kernel
        std::optional<std::uint32_t> uid;      // the owner of /proc/<pid>/fd, the process's user
        std::uint64_t folder = 0;              // the inode of /proc/<pid>/fd: another one is another process
        std::vector<SocketDescriptor> sockets; // as last read, by descriptor number
        std::uint64_t wholeReadAt = 0;         // the refresh that last read it in full (its first stretch, in parts)
        bool seen = false;
        bool readThisRefresh = false; // read in full
        bool readInPart = false;      // read at the descriptors that held no socket still asked for
    };

    class AskedNow;
    using ListedProcess = ProcessDescriptorReader::ListedProcess;
    // What changed of the sockets the caller shows since the last refresh: the ones aimed elsewhere (or shown only
    // since), and the ones that changed in state alone, by inode (each sorted).
    struct ShownChanges {
        std::vector<std::uint64_t> reaimed;
        std::vector<std::uint64_t> restated;
    };
    // The look for the processes that took a socket aimed elsewhere (see kLookLeast): which sockets, since when,
    // and where it goes on.
    struct HolderLook {
        std::vector<std::uint64_t> inodes; // sorted
        std::uint64_t since = 0;           // the refresh that saw the last of them aimed elsewhere; 0: no look
        std::int32_t nextPid = 0;          // the process the next refresh starts at
        std::int32_t nextDescriptor = 0;   // in it, the descriptor number a stretch goes on from (0: from the start)
        std::uint64_t stretchesSince = 0;  // the refresh that read its first stretch
    };

    // The steps of a refresh, in order.
    void beginRefresh();
    void readChangedProcesses(const std::vector<ListedProcess>& listed, AskedNow& asked);
    void forgetEndedProcesses();
    ShownChanges changesSinceLastRefresh(const std::vector<WantedSocket>& wanted) const;
    void recheckHolders(const ShownChanges& changes, AskedNow& asked);
    void startLooking(const std::vector<std::uint64_t>& reaimed, const std::vector<std::uint64_t>& asked);
    // Reads this refresh's share of the look; whether it read anything.
    bool lookOn();
    // Reads descriptors of a process from number `from` on, at most `most` of them, and files what they hold in
    // place of what it held there; the number to go on from, or none once it read the last.
    std::optional<std::int32_t> readStretch(std::int32_t pid, ProcessEntry& entry, std::int32_t from, std::size_t most);
    void lookForUnattributedSockets(const std::vector<WantedSocket>& wanted, const OpenCheck& stillOpen,
                                    const ClosedSinceListing& closedSinceListing, AskedNow& asked);
    void rememberUnattributedAfterFullRead(const std::vector<WantedSocket>& wanted);
    void endRefresh(const std::vector<WantedSocket>& wanted);

    // Whether this process may read the descriptors of the socket's holders (its own user's, or any as root).
    bool readable(const WantedSocket& socket) const;
    std::vector<const WantedSocket*> unattributedOf(const std::vector<WantedSocket>& wanted,
                                                    const std::vector<bool>& closed);
    void readUnread(const std::function<bool(const ProcessEntry&)>& wantedProcess);
    // Re-reads the processes (several at once when there are many) and files their sockets in the given order.
    // With `stillAsked` (the inodes asked for now, sorted), a process that held many sockets is read in part.
    void rescan(std::vector<std::pair<std::int32_t, ProcessEntry*>>& targets,
                const std::vector<std::uint64_t>* stillAsked = nullptr);
    // Re-reads the descriptors whose socket may have been replaced since the last refresh, in processes not read in
    // full by this one, and files what they hold now: those that held a socket the last refresh was asked for and
    // this one (`now`, sorted without repeats) is not, those that held a socket closed since it was listed
    // (`closedMeanwhile`, sorted), and those the last refresh read whose socket this one is not asked for either (a
    // socket opened after the caller listed the sockets, and replaced since).
    void rereadReplacedDescriptors(const std::vector<std::uint64_t>& now,
                                   const std::vector<std::uint64_t>& closedMeanwhile);
    // Re-reads the descriptors `reread` picks of each of the processes (in pid order, as a full read goes) that
    // this refresh did not read in full, and files what they hold now. When `picksStandAlone` (a pick depends on
    // the descriptor alone, not on what re-reading another process files), many are read side by side. (A
    // template: `reread` is asked about every socket of each process, thousands in a crowd's members.)
    template <typename Pick>
    void rereadDescriptorsOf(std::vector<std::int32_t>& pids, const Pick& reread, bool picksStandAlone = false);
    // One process's descriptors read again: which of its sockets (by position), what they hold now (0: no socket),
    // and its command name where one holds another socket now; not read when it is gone.
    struct Rereading {
        std::int32_t pid = 0;
        ProcessEntry* entry = nullptr;
        std::vector<std::size_t> picked;
        std::vector<std::uint64_t> found;
        std::string command;
        bool read = false;
        bool named = false; // `command` read
    };
    template <typename Pick> static void pick(Rereading& rereading, const Pick& reread);
    // Touches nothing shared: several processes may be read at once.
    void readPicked(Rereading& rereading) const;
    void fileReread(Rereading& rereading);
    // Files what a process holds at its descriptors numbered `from` to `last` now (`found`, by number) in place of
    // what it held there.
    void fileDescriptors(ProcessEntry& entry, std::vector<SocketDescriptor>& found, std::int32_t from,
                         std::int32_t last);
    void mapSocket(std::uint64_t inode, const ProcessEntry* entry);
    void unmapSocket(std::uint64_t inode, const ProcessEntry* entry);
    void unmap(const ProcessEntry& entry);

    std::unique_ptr<ProcessDescriptorReader> reader_;
    std::uint32_t readerUid_ = 0;
    std::unordered_map<std::int32_t, ProcessEntry> processes_;
    // Socket inode -> the process holding it (the first one found) and how many others hold it too, who are in
    // otherHolders_; the entries stay where they are until their process is erased, which unmaps its sockets first.
    struct Holders {
        const ProcessEntry* first = nullptr;
        std::uint32_t others = 0;
    };
    std::unordered_map<std::uint64_t, Holders> ownerByInode_;
    std::unordered_multimap<std::uint64_t, const ProcessEntry*> otherHolders_;
    std::vector<std::uint64_t> unattributedAfterFullScan_; // sorted
    HolderLook look_;
    // The sockets the last refresh was asked for, in its order, with what the caller showed of them.
    std::vector<WantedSocket> wantedBefore_;
    // The shown ones several processes held as it ended, by inode (sorted): those whose holders are read again in
    // turns.
    std::vector<std::uint64_t> sharedShownBefore_;
    std::vector<std::uint64_t> inodeSortSpare_; // scratch storage for sorting inodes
    // Counts refreshes (the first is 1); the processes the last one read, in full or at some descriptors, and the
    // ones this one read so far.
    std::uint64_t refreshNumber_ = 0;
    std::vector<std::int32_t> readByLastRefresh_;
    std::vector<std::int32_t> readByThisRefresh_;
    std::vector<const SocketOwner*> wantedOwners_;
    // What unattributedOf filed wantedOwners_ for, by position: each socket's inode and whether others hold it too;
    // and the inodes whose holders changed since (one filed or unfiled, another first holder, another count of
    // others). Whatever changes ownerByInode_ goes through mapSocket and unmapSocket, which note it there.
    std::vector<std::uint64_t> filedInodes_;
    std::vector<bool> filedShared_;
    std::vector<std::uint64_t> rehomed_;
    std::vector<std::size_t> sharedWanted_; // positions of wanted sockets with other holders
    std::vector<std::pair<std::size_t, const SocketOwner*>> wantedOtherHolders_;
    std::size_t lastRescanCount_ = 0;
    std::size_t lastDescriptorReadCount_ = 0;
    std::vector<std::pair<std::int32_t, std::size_t>> lastReadsByProcess_;
};

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repairedUTF8(std::string_view bytes);
