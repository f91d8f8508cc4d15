#include "HarbrixCore/Platform/ProcessSocketTable.h"

#include "HarbrixCore/Platform/FreshPages.h"
#include "HarbrixCore/Platform/ProcessorBudget.h"
#include "HarbrixCore/Platform/SortByKey.h"
#include "JelkKit/Utilities/JelkUnicode.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <unistd.h>
#include <unordered_set>

std::string repairedUTF8(std::string_view bytes) {
    return jelkReplacingInvalidUTF8(bytes);
}

ProcessSocketTable::ProcessSocketTable(std::filesystem::path procRoot, std::optional<std::uint32_t> readerUid)
    : ProcessSocketTable(std::make_unique<ProcDescriptorReader>(std::move(procRoot)), readerUid) {}

ProcessSocketTable::ProcessSocketTable(std::unique_ptr<ProcessDescriptorReader> reader,
                                       std::optional<std::uint32_t> readerUid)
    : reader_(std::move(reader)), readerUid_(readerUid.value_or(::geteuid())) {}

const SocketOwner* ProcessSocketTable::ownerOf(std::uint64_t inode) const {
    const auto found = ownerByInode_.find(inode);
    return found == ownerByInode_.end() ? nullptr : &found->second.first->owner;
}

std::vector<const SocketOwner*> ProcessSocketTable::holdersOf(std::uint64_t inode) const {
    std::vector<const SocketOwner*> holders;
    if (const SocketOwner* first = ownerOf(inode)) {
        holders.push_back(first);
        const auto [begin, end] = otherHolders_.equal_range(inode);
        for (auto it = begin; it != end; ++it) {
            holders.push_back(&it->second->owner);
        }
    }
    return holders;
}

void ProcessSocketTable::mapSocket(std::uint64_t inode, const ProcessEntry* entry) {
    const auto [found, inserted] = ownerByInode_.try_emplace(inode, Holders{entry, 0});
    if (inserted) {
        rehomed_.push_back(inode);
    }
    if (inserted || found->second.first == entry) {
        return;
    }
    const auto [begin, end] = otherHolders_.equal_range(inode);
    if (std::none_of(begin, end, [entry](const auto& item) { return item.second == entry; })) {
        otherHolders_.emplace(inode, entry);
        ++found->second.others;
        rehomed_.push_back(inode);
    }
}

void ProcessSocketTable::unmapSocket(std::uint64_t inode, const ProcessEntry* entry) {
    const auto found = ownerByInode_.find(inode);
    if (found == ownerByInode_.end()) {
        return;
    }
    Holders& holders = found->second;
    if (holders.others == 0) {
        if (holders.first == entry) {
            ownerByInode_.erase(found);
            rehomed_.push_back(inode);
        }
        return;
    }
    const auto [begin, end] = otherHolders_.equal_range(inode);
    // The first holder's place goes to another one.
    const auto other = holders.first == entry
                           ? begin
                           : std::find_if(begin, end, [entry](const auto& item) { return item.second == entry; });
    if (other != end) {
        if (holders.first == entry) {
            holders.first = other->second;
        }
        otherHolders_.erase(other);
        --holders.others;
        rehomed_.push_back(inode);
    }
}

void ProcessSocketTable::unmap(const ProcessEntry& entry) {
    for (const SocketDescriptor& socket : entry.sockets) {
        unmapSocket(socket.inode, &entry);
    }
}

namespace {

using SocketDescriptor = ProcessSocketTable::SocketDescriptor;

// The socket a process was last read holding at descriptor `fd` (`sockets` by number); none when it held none there.
const SocketDescriptor* heldAt(const std::vector<SocketDescriptor>& sockets, std::int32_t fd) {
    const auto held = std::lower_bound(sockets.begin(), sockets.end(), fd,
                                       [](const SocketDescriptor& socket, std::int32_t n) { return socket.fd < n; });
    return held != sockets.end() && held->fd == fd ? &*held : nullptr;
}

// Adds the sorted `more` to the sorted `into`, which stays sorted.
void mergeSorted(std::vector<std::uint64_t>& into, const std::vector<std::uint64_t>& more) {
    const auto middle = static_cast<std::ptrdiff_t>(into.size());
    into.insert(into.end(), more.begin(), more.end());
    std::inplace_merge(into.begin(), into.begin() + middle, into.end());
}

// What is read of one process: its socket descriptors (by number) as /proc gives them, and its command name when it
// holds any (the name of a process without sockets is never shown).
struct ProcessReading {
    std::string command;
    std::vector<SocketDescriptor> sockets;
    std::size_t descriptors = 0; // read (or left to read)
    bool inPart = false;
    // A process with many descriptors to read has them left for readDescriptors, its fd folder kept open: they are
    // read a piece at a time on several threads, where a process holding thousands of sockets would keep one thread
    // reading them all while the others had nothing left to do.
    DescriptorFolder folder;
    std::vector<std::int32_t> left;   // those descriptors, by number
    std::vector<std::uint64_t> found; // the socket each holds (0: none), once read
};

// From this many descriptors to read in one process on, they are left to be read in pieces of this many.
constexpr std::size_t kReadInPiecesFrom = 512;
constexpr std::size_t kDescriptorsAPiece = 128;

// Reads the descriptors [first, last) of those a process has left.
void readDescriptors(const ProcessDescriptorReader& reader, ProcessReading& reading, std::size_t first,
                     std::size_t last) {
    reader.readSockets(reading.folder, std::span<const std::int32_t>(reading.left).subspan(first, last - first),
                       reading.found.data() + first);
}

// Files the sockets of the descriptors read and the command name; the folder is closed.
void finishReading(const ProcessDescriptorReader& reader, ProcessReading& reading) {
    for (std::size_t k = 0; k < reading.found.size(); ++k) {
        if (reading.found[k] != 0) {
            reading.sockets.push_back(SocketDescriptor{reading.left[k], reading.found[k], 0});
        }
    }
    const std::int32_t pid = reading.folder.pid();
    reading.folder.close();
    reading.left = {};
    reading.found = {};
    // procfs lists descriptors in order; another tree (a test's) may not, and the ones kept come first.
    const auto byNumber = [](const SocketDescriptor& a, const SocketDescriptor& b) { return a.fd < b.fd; };
    if (!std::is_sorted(reading.sockets.begin(), reading.sockets.end(), byNumber)) {
        std::sort(reading.sockets.begin(), reading.sockets.end(), byNumber);
    }
    if (!reading.sockets.empty()) {
        reading.command = reader.command(pid);
    }
}

// Lists one process's descriptors and reads them, or leaves them to be read in pieces when there are many; touches
// nothing shared, so that several processes may be read at once. Given `kept`, a process read before is read in
// part: a descriptor that held (`known`) a socket `kept` names keeps it, and only the others are read.
void readProcess(const ProcessDescriptorReader& reader, std::int32_t pid, ProcessReading& reading,
                 const std::vector<SocketDescriptor>& known = {},
                 const std::function<bool(std::uint64_t)>* kept = nullptr) {
    reading.folder = reader.openDescriptors(pid, true);
    if (!reading.folder) {
        return;
    }
    reader.listDescriptors(reading.folder, 0, std::numeric_limits<std::size_t>::max(), reading.left);
    if (kept != nullptr) {
        std::size_t left = 0;
        for (const std::int32_t fd : reading.left) {
            const SocketDescriptor* held = heldAt(known, fd);
            if (held != nullptr && (*kept)(held->inode)) {
                reading.sockets.push_back(*held);
            } else {
                reading.left[left++] = fd;
            }
        }
        reading.left.resize(left);
    }
    reading.descriptors = reading.left.size();
    reading.found.resize(reading.left.size());
    if (reading.left.size() < kReadInPiecesFrom) {
        readDescriptors(reader, reading, 0, reading.left.size());
        finishReading(reader, reading);
    }
}

// Sorted without repeats (a dual-stack socket is listed twice; a process may hold several sockets).
template <typename Number> void sortWithoutRepeats(std::vector<Number>& numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
}

// The same for the inodes of a poll's sockets, thousands of them: sorted by their bytes, with `spare` as scratch.
void sortWithoutRepeats(std::vector<std::uint64_t>& inodes, std::vector<std::uint64_t>& spare) {
    sortByKey(inodes, spare, [](std::uint64_t inode) { return inode; });
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
}

// A process that held this many sockets when last read is re-read in part when its descriptor count changes.
constexpr std::size_t kReadInPartFrom = 32;

// From this many processes to re-read on, they are read on a few threads at once: the first refresh and a full
// re-read list every descriptor of every process, which is system calls that run side by side well.
constexpr std::size_t kParallelReadFrom = 16;
// Or, from two processes on, this many descriptors among them (a few processes that hold thousands of sockets).
constexpr std::int64_t kParallelDescriptorsFrom = 2048;
constexpr std::size_t kMaximumReaders = 4;
// Descriptors read again at a few of them, one system call each, are read side by side from this many on among two
// processes or more (a poll after many connections were replaced): a thread costs what some dozens of them do.
constexpr std::size_t kParallelRereadFrom = 512;

} // namespace

void ProcessSocketTable::rescan(std::vector<std::pair<std::int32_t, ProcessEntry*>>& targets,
                                const std::vector<std::uint64_t>* stillAsked) {
    std::vector<ProcessReading> readings(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        readings[i].inPart = stillAsked != nullptr && targets[i].second->sockets.size() >= kReadInPartFrom;
    }
    // A descriptor that held a socket the caller still asks for, and that no other process is known to hold, holds
    // it still: the kernel lists the socket, so some descriptor holds it. One several processes hold is listed as
    // long as any of them does: it is read. (Only looked up here; nothing is filed until every reader is done.)
    const std::function<bool(std::uint64_t)> kept = [&](std::uint64_t inode) {
        if (!std::binary_search(stillAsked->begin(), stillAsked->end(), inode)) {
            return false;
        }
        if (otherHolders_.empty()) {
            return true;
        }
        const auto found = ownerByInode_.find(inode);
        return found == ownerByInode_.end() || found->second.others == 0;
    };
    std::atomic<std::size_t> next{0};
    // A process whose count says it holds no descriptors (a kernel thread: most of the processes listed, on a
    // desktop) has nothing to read.
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < targets.size();) {
            ProcessReading& reading = readings[i];
            const auto [pid, entry] = targets[i];
            if (entry->descriptorCount == 0) {
                continue;
            }
            // Room for as many sockets and descriptors as the process has, when its count is known.
            const auto count = static_cast<std::size_t>(std::max<std::int64_t>(entry->descriptorCount, 0));
            reading.sockets.reserve(count);
            reading.left.reserve(count);
            readProcess(*reader_, pid, reading, entry->sockets, reading.inPart ? &kept : nullptr);
        }
    };
    std::int64_t descriptors = 0;
    std::size_t withDescriptors = 0;
    for (const auto& [pid, entry] : targets) {
        descriptors += std::max<std::int64_t>(entry->descriptorCount, 0);
        withDescriptors += entry->descriptorCount != 0 ? 1 : 0;
    }
    // Two readers on two busy processors each get a share of one, and take the walk in about half the wall time of
    // one reader. A process is listed on one thread: no more threads than processes with descriptors.
    const bool sideBySide =
        withDescriptors >= kParallelReadFrom || (withDescriptors >= 2 && descriptors >= kParallelDescriptorsFrom);
    runSideBySide(sideBySide ? std::min(kMaximumReaders, withDescriptors) : 1, work);

    // The descriptors left by processes that hold many, in pieces, as many at once as there are threads for.
    struct Piece {
        std::size_t reading;
        std::size_t first;
        std::size_t last;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        for (std::size_t first = 0; first < readings[i].left.size(); first += kDescriptorsAPiece) {
            pieces.push_back(Piece{i, first, std::min(first + kDescriptorsAPiece, readings[i].left.size())});
        }
    }
    if (!pieces.empty()) {
        std::atomic<std::size_t> nextPiece{0};
        runSideBySide(std::min(kMaximumReaders, pieces.size()), [&] {
            for (std::size_t p; (p = nextPiece.fetch_add(1)) < pieces.size();) {
                readDescriptors(*reader_, readings[pieces[p].reading], pieces[p].first, pieces[p].last);
            }
        });
        for (std::size_t i = 0; i < readings.size(); ++i) {
            if (readings[i].folder) {
                finishReading(*reader_, readings[i]);
            }
        }
    }

    // Applied in the order given, as reading them one after another would have: a socket shared by several
    // processes stays with the first one found. The map gets room for them all at once (a first refresh files
    // every socket of the machine).
    std::size_t found = 0;
    for (const ProcessReading& reading : readings) {
        found += reading.sockets.size();
    }
    // (Only to grow it: a request below its size would have it rehashed smaller.)
    if (static_cast<double>(ownerByInode_.size() + found) >
        static_cast<double>(ownerByInode_.bucket_count()) * ownerByInode_.max_load_factor()) {
        ownerByInode_.reserve(ownerByInode_.size() + found);
    }
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto [pid, entry] = targets[i];
        ++lastRescanCount_;
        (readings[i].inPart ? entry->readInPart : entry->readThisRefresh) = true;
        if (!readings[i].inPart) {
            entry->wholeReadAt = refreshNumber_;
        }
        entry->owner = SocketOwner{pid, std::move(readings[i].command)};
        for (SocketDescriptor& socket : readings[i].sockets) {
            socket.readBy = refreshNumber_;
        }
        fileDescriptors(*entry, readings[i].sockets, 0, std::numeric_limits<std::int32_t>::max());
        lastDescriptorReadCount_ += readings[i].descriptors;
        lastReadsByProcess_.emplace_back(pid, readings[i].descriptors);
        readByThisRefresh_.push_back(pid);
    }
}

// Only what changed touches the map: a socket shared by a crowd of processes is filed with each of them, at a cost
// that grows with their number, and a process read again most often holds what it held.
void ProcessSocketTable::fileDescriptors(ProcessEntry& entry, std::vector<SocketDescriptor>& found, std::int32_t from,
                                         std::int32_t last) {
    std::vector<SocketDescriptor> sockets;
    std::vector<std::uint64_t> gone;
    std::vector<std::uint64_t> taken; // in the order of their descriptors, as a first read files them
    sockets.reserve(entry.sockets.size() + found.size());
    auto now = found.begin();
    bool placed = false;
    const auto place = [&] {
        sockets.insert(sockets.end(), found.begin(), found.end());
        placed = true;
    };
    for (const SocketDescriptor& socket : entry.sockets) {
        if (socket.fd < from) {
            sockets.push_back(socket);
            continue;
        }
        if (socket.fd > last) {
            if (!placed) {
                place();
            }
            sockets.push_back(socket);
            continue;
        }
        for (; now != found.end() && now->fd < socket.fd; ++now) {
            taken.push_back(now->inode);
        }
        if (now != found.end() && now->fd == socket.fd) {
            if (now->inode != socket.inode) {
                gone.push_back(socket.inode);
                taken.push_back(now->inode);
            }
            ++now;
        } else {
            gone.push_back(socket.inode);
        }
    }
    for (; now != found.end(); ++now) {
        taken.push_back(now->inode);
    }
    if (!placed) {
        place();
    }
    entry.sockets = std::move(sockets);
    if (!gone.empty()) {
        // One it still holds at another descriptor stays its own.
        std::vector<std::uint64_t> held;
        held.reserve(entry.sockets.size());
        for (const SocketDescriptor& socket : entry.sockets) {
            held.push_back(socket.inode);
        }
        sortWithoutRepeats(held);
        for (const std::uint64_t inode : gone) {
            if (!std::binary_search(held.begin(), held.end(), inode)) {
                unmapSocket(inode, &entry);
            }
        }
    }
    for (const std::uint64_t inode : taken) {
        mapSocket(inode, &entry);
    }
}

void ProcessSocketTable::rereadReplacedDescriptors(const std::vector<std::uint64_t>& now,
                                                   const std::vector<std::uint64_t>& closedMeanwhile) {
    const auto asked = [&now](std::uint64_t inode) { return std::binary_search(now.begin(), now.end(), inode); };

    // The sockets asked for last time and not now (closed, most of them) and those closed since they were listed,
    // and the holders of those as last read.
    std::vector<std::uint64_t> before;
    before.reserve(wantedBefore_.size());
    for (const WantedSocket& socket : wantedBefore_) {
        before.push_back(socket.inode);
    }
    sortWithoutRepeats(before, inodeSortSpare_);
    std::vector<std::uint64_t> gone;
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(gone));
    mergeSorted(gone, closedMeanwhile);
    std::vector<std::int32_t> holders;
    for (const std::uint64_t inode : gone) {
        for (const SocketOwner* holder : holdersOf(inode)) {
            holders.push_back(holder->pid);
        }
    }
    // And the processes the last refresh read, whose descriptors read then may hold sockets opened after the
    // sockets were listed.
    holders.insert(holders.end(), readByLastRefresh_.begin(), readByLastRefresh_.end());
    // What is picked depends on the descriptor alone, not on what re-reading another process files: the processes
    // may be read side by side.
    rereadDescriptorsOf(
        holders,
        [&](const SocketDescriptor& socket) {
            return (socket.readBy + 1 == refreshNumber_ && !asked(socket.inode)) ||
                   std::binary_search(gone.begin(), gone.end(), socket.inode);
        },
        true);
}

template <typename Pick>
void ProcessSocketTable::rereadDescriptorsOf(std::vector<std::int32_t>& pids, const Pick& reread,
                                             bool picksStandAlone) {
    sortWithoutRepeats(pids);
    std::vector<Rereading> rereadings;
    std::size_t picked = 0;
    std::size_t withPicks = 0; // processes with a descriptor to read again
    for (const std::int32_t pid : pids) {
        const auto process = processes_.find(pid);
        if (process == processes_.end() || process->second.readThisRefresh) {
            continue;
        }
        Rereading& rereading = rereadings.emplace_back(Rereading{pid, &process->second, {}, {}, {}, false, false});
        if (picksStandAlone) {
            pick(rereading, reread);
            picked += rereading.picked.size();
            withPicks += rereading.picked.empty() ? 0 : 1;
        }
    }
    if (picksStandAlone) {
        std::atomic<std::size_t> next{0};
        // A process is read on one thread: no more threads than processes with something to read.
        runSideBySide(picked >= kParallelRereadFrom ? std::min(kMaximumReaders, withPicks) : 1, [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < rereadings.size();) {
                readPicked(rereadings[i]);
            }
        });
        for (Rereading& rereading : rereadings) {
            fileReread(rereading);
        }
        return;
    }
    // A pick may depend on what re-reading the processes before filed: one after the other.
    for (Rereading& rereading : rereadings) {
        pick(rereading, reread);
        readPicked(rereading);
        fileReread(rereading);
    }
}

template <typename Pick> void ProcessSocketTable::pick(Rereading& rereading, const Pick& reread) {
    const std::vector<SocketDescriptor>& sockets = rereading.entry->sockets;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (reread(sockets[i])) {
            rereading.picked.push_back(i);
        }
    }
}

void ProcessSocketTable::readPicked(Rereading& rereading) const {
    if (rereading.picked.empty()) {
        return;
    }
    const std::vector<SocketDescriptor>& sockets = rereading.entry->sockets;
    // One descriptor is read by its path alone (a crowd of holders of one socket costs a call each); several, or one
    // that holds no socket now (closed, or the process gone), through the process's folder.
    const std::uint64_t only =
        rereading.picked.size() == 1 ? reader_->socketAt(rereading.pid, sockets[rereading.picked[0]].fd) : 0;
    if (only != 0) {
        rereading.found.push_back(only);
    } else {
        const DescriptorFolder folder = reader_->openDescriptors(rereading.pid, false);
        if (!folder) {
            return; // gone meanwhile: the next refresh forgets it
        }
        // 0 marks a descriptor that no longer holds a socket.
        rereading.found.resize(rereading.picked.size());
        reader_->readSockets(
            folder, rereading.picked.size(), [&](std::size_t k) { return sockets[rereading.picked[k]].fd; },
            rereading.found.data());
    }
    rereading.read = true;
    // Its name is read again where a descriptor holds another socket now: a process found holding what it held
    // keeps the name it was read with.
    for (std::size_t k = 0; k < rereading.picked.size(); ++k) {
        if (rereading.found[k] != sockets[rereading.picked[k]].inode) {
            rereading.command = reader_->command(rereading.pid);
            rereading.named = true;
            break;
        }
    }
}

void ProcessSocketTable::fileReread(Rereading& rereading) {
    if (!rereading.read) {
        return;
    }
    ProcessEntry& entry = *rereading.entry;
    ++lastRescanCount_;
    readByThisRefresh_.push_back(rereading.pid);
    lastReadsByProcess_.emplace_back(rereading.pid, rereading.picked.size());
    std::vector<std::uint64_t> taken; // the sockets found at those descriptors now
    for (std::size_t k = 0; k < rereading.picked.size(); ++k) {
        SocketDescriptor& socket = entry.sockets[rereading.picked[k]];
        ++lastDescriptorReadCount_;
        const std::uint64_t before = socket.inode;
        socket.inode = rereading.found[k];
        // The same socket still there is no socket opened after the listing (one the kernel does not list, or
        // one that closed as the list was made): it is not read again for that.
        socket.readBy = socket.inode == before ? 0 : refreshNumber_;
        if (socket.inode == before) {
            continue;
        }
        unmapSocket(before, &entry);
        if (socket.inode != 0) {
            taken.push_back(socket.inode);
        }
    }
    std::erase_if(entry.sockets, [](const SocketDescriptor& socket) { return socket.inode == 0; });
    if (rereading.named) {
        entry.owner.command = std::move(rereading.command);
    }
    for (const std::uint64_t inode : taken) {
        mapSocket(inode, &entry);
    }
}

void ProcessSocketTable::refresh(const std::vector<std::uint64_t>& wantedInodes) {
    std::vector<WantedSocket> wanted;
    wanted.reserve(wantedInodes.size());
    for (const std::uint64_t inode : wantedInodes) {
        wanted.push_back(WantedSocket{inode, std::nullopt});
    }
    refresh(wanted);
}

// The inodes asked for now, sorted without repeats, made only when a step needs them: a process to be read in part,
// or a socket looked for where another was.
class ProcessSocketTable::AskedNow {
public:
    AskedNow(const std::vector<WantedSocket>& wanted, std::vector<std::uint64_t>& sortSpare)
        : wanted_(wanted), sortSpare_(sortSpare) {}
    const std::vector<std::uint64_t>& inodes() {
        if (sorted_.empty() && !wanted_.empty()) {
            sorted_.reserve(wanted_.size());
            for (const WantedSocket& socket : wanted_) {
                sorted_.push_back(socket.inode);
            }
            sortWithoutRepeats(sorted_, sortSpare_);
        }
        return sorted_;
    }

private:
    const std::vector<WantedSocket>& wanted_;
    std::vector<std::uint64_t>& sortSpare_;
    std::vector<std::uint64_t> sorted_;
};

// One refresh, in the steps below: the processes that are new or changed their descriptor count are read (in part
// where that is safe), those that ended are forgotten, the holders of sockets whose showing changed are read again
// and so are those of shared sockets whose turn it is, the sockets still unattributed are looked for, and the look
// for processes that took a socket aimed elsewhere goes on for its share.
void ProcessSocketTable::refresh(const std::vector<WantedSocket>& wanted, const OpenCheck& stillOpen,
                                 const ClosedSinceListing& closedSinceListing) {
    beginRefresh();
    AskedNow asked(wanted, inodeSortSpare_);
    readChangedProcesses(reader_->listProcesses(), asked);
    forgetEndedProcesses();
    recheckHolders(changesSinceLastRefresh(wanted), asked);
    lookForUnattributedSockets(wanted, stillOpen, closedSinceListing, asked);
    if (lookOn()) {
        unattributedOf(wanted, {}); // files the owners the look found
    }
    rememberUnattributedAfterFullRead(wanted);
    endRefresh(wanted);
}

bool ProcessSocketTable::readable(const WantedSocket& socket) const {
    return readerUid_ == 0 || !socket.uid || *socket.uid == readerUid_;
}

std::size_t ProcessSocketTable::lastDescriptorReadCount(std::int32_t pid) const {
    std::size_t reads = 0;
    for (const auto& [read, count] : lastReadsByProcess_) {
        reads += read == pid ? count : 0;
    }
    return reads;
}

void ProcessSocketTable::beginRefresh() {
    lastRescanCount_ = 0;
    lastDescriptorReadCount_ = 0;
    lastReadsByProcess_.clear();
    ++refreshNumber_;
    readByLastRefresh_.swap(readByThisRefresh_);
    readByThisRefresh_.clear();
    for (auto& [pid, entry] : processes_) {
        entry.seen = false;
        entry.readThisRefresh = false;
        entry.readInPart = false;
    }
}

// Marks the listed processes seen and reads those that are new or whose descriptor count changed. A process whose fd
// folder is another one than before is another process under the same number: read in full, as a new one. (The
// kernel may also drop a folder's inode from its cache and make another for the same process, which costs that one
// read and nothing else.)
void ProcessSocketTable::readChangedProcesses(const std::vector<ListedProcess>& listed, AskedNow& asked) {
    std::vector<std::pair<std::int32_t, ProcessEntry*>> targets;
    std::vector<std::pair<std::int32_t, ProcessEntry*>> renewed;
    bool anyToReadInPart = false;
    for (const ListedProcess& item : listed) {
        auto [it, inserted] = processes_.try_emplace(item.pid);
        ProcessEntry& entry = it->second;
        entry.seen = true;
        entry.uid = item.uid;
        const bool another = !inserted && item.folder != entry.folder;
        entry.folder = item.folder;
        if (another) {
            entry.descriptorCount = item.count;
            renewed.emplace_back(item.pid, &entry);
        } else if (inserted || (item.count >= 0 && item.count != entry.descriptorCount)) {
            entry.descriptorCount = item.count;
            targets.emplace_back(item.pid, &entry);
            anyToReadInPart = anyToReadInPart || entry.sockets.size() >= kReadInPartFrom;
        }
    }
    rescan(targets, anyToReadInPart ? &asked.inodes() : nullptr);
    if (!renewed.empty()) {
        rescan(renewed);
    }
}

void ProcessSocketTable::forgetEndedProcesses() {
    for (auto it = processes_.begin(); it != processes_.end();) {
        if (!it->second.seen) {
            unmap(it->second);
            it = processes_.erase(it);
        } else {
            ++it;
        }
    }
}

// The shown sockets the last refresh was asked for too, where what is shown of them changed; a socket new since is no
// change (nobody is known to hold it yet, or whoever opened it was read). Only those whose holders may be read here.
// The kernel lists sockets that stay in the same order: while none came or went, the two lists are compared position
// by position; else by inode, each socket as first listed (a dual-stack socket may be listed twice).
ProcessSocketTable::ShownChanges
ProcessSocketTable::changesSinceLastRefresh(const std::vector<WantedSocket>& wanted) const {
    ShownChanges changes;
    const auto compare = [&](const WantedSocket& now, const WantedSocket& before) {
        if (!now.shown || !readable(now)) {
            return;
        }
        const std::optional<ShownAs>& was = before.shown;
        if (!was || was->remotePort != now.shown->remotePort || was->remoteAddress != now.shown->remoteAddress) {
            changes.reaimed.push_back(now.inode);
        } else if (was->state != now.shown->state) {
            changes.restated.push_back(now.inode);
        }
    };
    const auto sameInode = [](const WantedSocket& a, const WantedSocket& b) { return a.inode == b.inode; };
    if (std::equal(wanted.begin(), wanted.end(), wantedBefore_.begin(), wantedBefore_.end(), sameInode)) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            compare(wanted[i], wantedBefore_[i]);
        }
    } else if (!wantedBefore_.empty()) {
        struct Listed {
            std::uint64_t inode;
            const WantedSocket* socket;
        };
        std::vector<Listed> spare;
        const auto byInode = [&spare](const std::vector<WantedSocket>& list) {
            std::vector<Listed> listed;
            listed.reserve(list.size());
            for (const WantedSocket& socket : list) {
                listed.push_back(Listed{socket.inode, &socket});
            }
            sortByKey(listed, spare, [](const Listed& item) { return item.inode; }); // stable: first listed first
            return listed;
        };
        const std::vector<Listed> now = byInode(wanted);
        const std::vector<Listed> before = byInode(wantedBefore_);
        auto was = before.begin();
        for (auto it = now.begin(); it != now.end(); ++it) {
            if (it != now.begin() && std::prev(it)->inode == it->inode) {
                continue;
            }
            while (was != before.end() && was->inode < it->inode) {
                ++was;
            }
            if (was != before.end() && was->inode == it->inode) {
                compare(*it->socket, *was->socket);
            }
        }
    }
    sortWithoutRepeats(changes.reaimed);
    sortWithoutRepeats(changes.restated);
    return changes;
}

// A process may let go of a socket, or take one another process holds, without its descriptor count telling (it
// closed or opened another descriptor as well). Where a shown socket changed in state or was aimed elsewhere, its
// descriptor is read again at each holder; a holder that no longer has a socket aimed elsewhere there may have moved
// it to another descriptor, and is read in full. A process that took a socket aimed elsewhere and is not known to
// hold it is looked for in turns (see lookOn). Besides, the holders of the shown sockets several processes hold are
// read again at those descriptors in turns, a fifth of them each refresh (a socket's turn comes when the refresh's
// number is its inode's, modulo kHolderCheckTurns): each holder that let go of one, or holds another socket on its
// descriptor now, is found within kHolderCheckTurns refreshes, at a cost that follows the connections shown and not
// the sockets a crowd of processes inherited.
void ProcessSocketTable::recheckHolders(const ShownChanges& changes, AskedNow& asked) {
    std::vector<std::uint64_t> recheck = changes.restated;
    recheck.insert(recheck.end(), changes.reaimed.begin(), changes.reaimed.end());
    const std::uint64_t turn = refreshNumber_ % kHolderCheckTurns;
    for (const std::uint64_t inode : sharedShownBefore_) {
        if (inode % kHolderCheckTurns == turn) {
            const auto found = ownerByInode_.find(inode);
            if (found != ownerByInode_.end() && found->second.others != 0) {
                recheck.push_back(inode);
            }
        }
    }
    if (!recheck.empty()) {
        sortWithoutRepeats(recheck);
        std::vector<std::int32_t> holders;
        std::vector<std::pair<std::int32_t, std::uint64_t>> reaimedHeld; // each holder of a socket aimed elsewhere
        for (const std::uint64_t inode : recheck) {
            const bool reaimed = std::binary_search(changes.reaimed.begin(), changes.reaimed.end(), inode);
            for (const SocketOwner* holder : holdersOf(inode)) {
                holders.push_back(holder->pid);
                if (reaimed) {
                    reaimedHeld.emplace_back(holder->pid, inode);
                }
            }
        }
        // What is picked depends on the descriptor alone: the processes may be read side by side.
        const std::uint64_t least = recheck.front();
        const std::uint64_t most = recheck.back();
        rereadDescriptorsOf(
            holders,
            [&](const SocketDescriptor& socket) {
                return socket.inode >= least && socket.inode <= most &&
                       std::binary_search(recheck.begin(), recheck.end(), socket.inode);
            },
            true);
        std::vector<std::pair<std::int32_t, ProcessEntry*>> moved;
        for (const auto& [pid, inode] : reaimedHeld) {
            const auto process = processes_.find(pid);
            if (process != processes_.end() && !process->second.readThisRefresh &&
                std::none_of(process->second.sockets.begin(), process->second.sockets.end(),
                             [inode = inode](const SocketDescriptor& socket) { return socket.inode == inode; })) {
                moved.emplace_back(pid, &process->second);
            }
        }
        if (!moved.empty()) {
            sortWithoutRepeats(moved);
            rescan(moved);
        }
    }
    if (!changes.reaimed.empty() || look_.since != 0) {
        startLooking(changes.reaimed, asked.inodes());
    }
}

// The sockets aimed elsewhere join the look, which starts over from where it is: every process not read in full
// since is to be read again. Those the kernel no longer lists leave it, and with the last of them the look ends.
void ProcessSocketTable::startLooking(const std::vector<std::uint64_t>& reaimed,
                                      const std::vector<std::uint64_t>& asked) {
    std::erase_if(look_.inodes,
                  [&asked](std::uint64_t inode) { return !std::binary_search(asked.begin(), asked.end(), inode); });
    if (!reaimed.empty()) {
        mergeSorted(look_.inodes, reaimed);
        look_.inodes.erase(std::unique(look_.inodes.begin(), look_.inodes.end()), look_.inodes.end());
        look_.since = refreshNumber_;
    }
    if (look_.inodes.empty()) {
        look_ = HolderLook{};
    }
}

// This refresh's share of the look (see kLookLeast), in the order of the processes' numbers from where the last
// refresh stopped: whole processes, read side by side, and a stretch of the one the share ends in. Once every process
// to look in has been read in full since the last socket was aimed elsewhere, the look ends; what it did not find
// nobody here holds (a socket in flight, or another user's process), and is remembered as after a full read.
bool ProcessSocketTable::lookOn() {
    if (look_.since == 0) {
        return false;
    }
    std::unordered_map<const ProcessEntry*, std::size_t> holding; // how many of the sockets looked for each holds
    for (const std::uint64_t inode : look_.inodes) {
        const auto found = ownerByInode_.find(inode);
        if (found == ownerByInode_.end()) {
            continue;
        }
        ++holding[found->second.first];
        const auto [begin, end] = otherHolders_.equal_range(inode);
        for (auto it = begin; it != end; ++it) {
            ++holding[it->second];
        }
    }
    std::vector<std::pair<std::int32_t, ProcessEntry*>> candidates;
    std::size_t work = 0; // descriptors, and one for each process's folder
    bool countsKnown = true;
    for (auto& [pid, entry] : processes_) {
        const auto held = holding.find(&entry);
        if (entry.descriptorCount == 0 || !(readerUid_ == 0 || entry.uid == readerUid_) ||
            (held != holding.end() && held->second == look_.inodes.size())) {
            continue;
        }
        candidates.emplace_back(pid, &entry);
        countsKnown = countsKnown && entry.descriptorCount > 0;
        work += static_cast<std::size_t>(std::max<std::int64_t>(entry.descriptorCount, 0)) + 1;
    }
    std::sort(candidates.begin(), candidates.end());
    // One more each refresh pays for the folder of a process read in two stretches.
    constexpr std::size_t turns = kHolderCheckTurns - 1;
    const std::size_t budget =
        countsKnown ? std::clamp((work + turns - 1) / turns + 1, kLookLeast, kLookMost) : kLookMost;

    const auto toRead = [this](const ProcessEntry& entry) {
        return !entry.readThisRefresh && entry.wholeReadAt < look_.since;
    };
    const auto first = std::lower_bound(candidates.begin(), candidates.end(),
                                        std::pair<std::int32_t, ProcessEntry*>(look_.nextPid, nullptr));
    if (first == candidates.end() || first->first != look_.nextPid || !toRead(*first->second)) {
        look_.nextDescriptor = 0; // the process read in stretches ended, or was read in full meanwhile
    }
    std::vector<std::pair<std::int32_t, ProcessEntry*>> whole;
    std::size_t spent = 0;
    bool cut = false;
    const auto startIndex = static_cast<std::size_t>(first - candidates.begin());
    for (std::size_t k = 0; k < candidates.size() && !cut; ++k) {
        const auto& [pid, entry] = candidates[(startIndex + k) % candidates.size()];
        if (!toRead(*entry)) {
            continue;
        }
        const std::size_t cost = static_cast<std::size_t>(std::max<std::int64_t>(entry->descriptorCount, 0)) + 1;
        const bool going = pid == look_.nextPid && look_.nextDescriptor > 0;
        if (!going && entry->descriptorCount > 0 && spent + cost <= budget) {
            whole.emplace_back(pid, entry);
            spent += cost;
            continue;
        }
        if (spent + 1 >= budget) {
            look_.nextPid = pid;
            look_.nextDescriptor = 0;
            cut = true;
            break;
        }
        if (!going) {
            look_.stretchesSince = refreshNumber_;
        }
        const std::size_t before = lastDescriptorReadCount_;
        const std::optional<std::int32_t> next =
            readStretch(pid, *entry, going ? look_.nextDescriptor : 0, budget - spent - 1);
        spent += lastDescriptorReadCount_ - before + 1;
        if (next) {
            look_.nextPid = pid;
            look_.nextDescriptor = *next;
            cut = true;
        } else {
            entry->wholeReadAt = look_.stretchesSince;
            look_.nextDescriptor = 0;
        }
    }
    const bool read = spent > 0;
    rescan(whole);
    if (!cut) {
        // Round once: every process to look in has been read since.
        std::vector<std::uint64_t> unheld;
        for (const std::uint64_t inode : look_.inodes) {
            if (!ownerByInode_.contains(inode)) {
                unheld.push_back(inode);
            }
        }
        mergeSorted(unattributedAfterFullScan_, unheld);
        look_ = HolderLook{};
    }
    return read;
}

std::optional<std::int32_t> ProcessSocketTable::readStretch(std::int32_t pid, ProcessEntry& entry, std::int32_t from,
                                                            std::size_t most) {
    DescriptorFolder folder = reader_->openDescriptors(pid, true);
    if (!folder) {
        return std::nullopt; // gone meanwhile: the next refresh forgets it
    }
    std::vector<std::int32_t> numbers;
    const bool more = reader_->listDescriptors(folder, from, most, numbers);
    std::vector<std::uint64_t> inodes(numbers.size());
    reader_->readSockets(folder, numbers, inodes.data());
    folder.close();
    std::vector<SocketDescriptor> found;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        if (inodes[k] != 0) {
            found.push_back(SocketDescriptor{numbers[k], inodes[k], refreshNumber_});
        }
    }
    ++lastRescanCount_;
    lastDescriptorReadCount_ += numbers.size();
    lastReadsByProcess_.emplace_back(pid, numbers.size());
    readByThisRefresh_.push_back(pid);

    // The same socket still at its descriptor is none opened after the listing (see fileReread).
    for (SocketDescriptor& socket : found) {
        const SocketDescriptor* held = heldAt(entry.sockets, socket.fd);
        if (held != nullptr && held->inode == socket.inode) {
            socket.readBy = 0;
        }
    }
    // What the process held from `from` up to the last descriptor read (or on to its end) is what was found there.
    fileDescriptors(entry, found, from, more ? numbers.back() : std::numeric_limits<std::int32_t>::max());
    entry.owner.pid = pid;
    if (!found.empty()) {
        entry.owner.command = reader_->command(pid);
    }
    return more ? std::optional<std::int32_t>(numbers.back() + 1) : std::nullopt;
}

// Files the owner of each wanted socket in wantedOwners_, and gives the readable ones nobody is known to hold that
// are not known to be closed (`closed`, by position, when not empty) nor remembered as unattributed. A socket at the
// position it had when the owners were filed last, whose holders did not change since, keeps what was filed for it:
// in a refresh that read few processes again, few sockets are looked up. (Past a few changes, every one is.)
std::vector<const ProcessSocketTable::WantedSocket*>
ProcessSocketTable::unattributedOf(const std::vector<WantedSocket>& wanted, const std::vector<bool>& closed) {
    std::vector<const WantedSocket*> unknown;
    reserveToFill(wantedOwners_, wanted.size(), wanted.size());
    wantedOwners_.resize(wanted.size());
    const bool fewRehomed = rehomed_.size() <= wanted.size() / 8;
    if (fewRehomed) {
        sortWithoutRepeats(rehomed_);
    }
    filedInodes_.resize(wanted.size(), 0);
    filedShared_.resize(wanted.size(), false);
    sharedWanted_.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const WantedSocket& socket = wanted[i];
        if (!fewRehomed || filedInodes_[i] != socket.inode ||
            std::binary_search(rehomed_.begin(), rehomed_.end(), socket.inode)) {
            const auto found = socket.inode == 0 ? ownerByInode_.end() : ownerByInode_.find(socket.inode);
            wantedOwners_[i] = found == ownerByInode_.end() ? nullptr : &found->second.first->owner;
            filedInodes_[i] = socket.inode;
            filedShared_[i] = found != ownerByInode_.end() && found->second.others != 0;
        }
        if (filedShared_[i] && socket.shown) {
            sharedWanted_.push_back(i);
        }
        // One the look for a socket aimed elsewhere goes after is found in its turns, not by reading all.
        if (readable(socket) && socket.inode != 0 && wantedOwners_[i] == nullptr && (closed.empty() || !closed[i]) &&
            !std::binary_search(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end(), socket.inode) &&
            !std::binary_search(look_.inodes.begin(), look_.inodes.end(), socket.inode)) {
            unknown.push_back(&socket);
        }
    }
    rehomed_.clear();
    return unknown;
}

// Reads in full the processes `wantedProcess` picks that this refresh has not read in full yet.
void ProcessSocketTable::readUnread(const std::function<bool(const ProcessEntry&)>& wantedProcess) {
    std::vector<std::pair<std::int32_t, ProcessEntry*>> targets;
    for (auto& [pid, entry] : processes_) {
        if (!entry.readThisRefresh && wantedProcess(entry)) {
            targets.emplace_back(pid, &entry);
        }
    }
    // In the order /proc listed them, as the first read files sockets shared by several processes.
    std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rescan(targets);
}

// Sockets nobody is known to hold: a process replaced one without its count telling, or counts are not known here.
// They are looked for now, in this refresh, first where sockets that went were, then among the processes read in
// part, then among the processes of their users, then among all. Each look-up files the socket's owner as well, so
// that the caller needs none of its own. The look-up ends with wantedOwners_ filed for every wanted socket.
void ProcessSocketTable::lookForUnattributedSockets(const std::vector<WantedSocket>& wanted, const OpenCheck& stillOpen,
                                                    const ClosedSinceListing& closedSinceListing, AskedNow& asked) {
    // Wanted sockets the kernel no longer holds (see stillOpen), by position.
    std::vector<bool> closed;
    std::vector<const WantedSocket*> unknown = unattributedOf(wanted, closed);
    if (!unknown.empty()) {
        // A socket the kernel listed as it closed may have left its descriptor to one opened meanwhile: the
        // process's count tells nothing, and the socket is asked for, so nothing else would read it again.
        std::vector<std::uint64_t> closedMeanwhile;
        if (closedSinceListing) {
            closed.assign(wanted.size(), false);
            for (const std::size_t position : closedSinceListing()) {
                if (position < wanted.size()) {
                    closed[position] = true;
                    closedMeanwhile.push_back(wanted[position].inode);
                }
            }
            sortWithoutRepeats(closedMeanwhile);
        }
        // A process that replaced sockets most likely holds the new ones where the old ones were.
        rereadReplacedDescriptors(asked.inodes(), closedMeanwhile);
        unknown = unattributedOf(wanted, closed);
    }
    if (!unknown.empty() && stillOpen) {
        std::vector<std::size_t> positions;
        for (const WantedSocket* socket : unknown) {
            positions.push_back(static_cast<std::size_t>(socket - wanted.data()));
        }
        const std::vector<bool> open = stillOpen(positions);
        if (closed.empty()) {
            closed.assign(wanted.size(), false);
        }
        for (std::size_t i = 0; i < positions.size() && i < open.size(); ++i) {
            closed[positions[i]] = !open[i];
        }
        unknown = unattributedOf(wanted, closed);
    }
    if (!unknown.empty()) {
        // A process read in part kept a socket on a descriptor that may hold another one now (the socket still
        // held elsewhere, the number reused): those processes are read in full first.
        readUnread([](const ProcessEntry& entry) { return entry.readInPart; });
        unknown = unattributedOf(wanted, closed);
    }
    if (!unknown.empty()) {
        std::vector<std::uint32_t> users;
        for (const WantedSocket* socket : unknown) {
            if (socket->uid) {
                users.push_back(*socket->uid);
            }
        }
        sortWithoutRepeats(users);
        if (!users.empty()) {
            const auto ofUsers = [&users](const ProcessEntry& entry) {
                return entry.uid && std::binary_search(users.begin(), users.end(), *entry.uid);
            };
            // Those that held sockets when last read first: a process that replaces sockets is one that holds
            // them, and on a machine where most processes run as one user the rest are many.
            readUnread([&](const ProcessEntry& entry) { return !entry.sockets.empty() && ofUsers(entry); });
            unknown = unattributedOf(wanted, closed);
            if (!unknown.empty()) {
                readUnread(ofUsers);
                unknown = unattributedOf(wanted, closed);
            }
        }
        if (!unknown.empty()) {
            readUnread([](const ProcessEntry&) { return true; });
            unattributedOf(wanted, closed);
        }
    }
}

// After a refresh that read every process, what is still unattributed is remembered (sockets of processes that may
// not be read, or that closed meanwhile), so that it does not cost a full read again while it stays.
void ProcessSocketTable::rememberUnattributedAfterFullRead(const std::vector<WantedSocket>& wanted) {
    if (!std::all_of(processes_.begin(), processes_.end(),
                     [](const auto& item) { return item.second.readThisRefresh; })) {
        return;
    }
    unattributedAfterFullScan_.clear();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].inode != 0 && wantedOwners_[i] == nullptr) {
            unattributedAfterFullScan_.push_back(wanted[i].inode);
        }
    }
    std::sort(unattributedAfterFullScan_.begin(), unattributedAfterFullScan_.end());
}

// Files the other holders of the shown wanted sockets several processes hold, and what was asked for, for the next
// refresh.
void ProcessSocketTable::endRefresh(const std::vector<WantedSocket>& wanted) {
    wantedOtherHolders_.clear();
    sharedShownBefore_.clear();
    for (const std::size_t position : sharedWanted_) {
        const auto [begin, end] = otherHolders_.equal_range(wanted[position].inode);
        for (auto it = begin; it != end; ++it) {
            wantedOtherHolders_.emplace_back(position, &it->second->owner);
        }
        sharedShownBefore_.push_back(wanted[position].inode);
    }
    sortWithoutRepeats(sharedShownBefore_);
    wantedBefore_.assign(wanted.begin(), wanted.end());
}
