// The policy store under the conditions a desktop meets: files it cannot read, writers starved of descriptors,
// a policy kept behind a symbolic link, writers killed mid-write, other programs writing the policy in place and
// dates far in the future. In every case a
// policy that was saved stays saved.

#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "PolicyFileWriters.h"
#include "TestSupport/TemporaryHome.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/userfaultfd.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;
using BrixStoreTest::HeldInPlaceWriter;
using BrixStoreTest::holdPreadsOfThisThread;
using BrixStoreTest::keepToOneProcessor;
using BrixStoreTest::makeRule;
using BrixStoreTest::readPolicyFile;
using BrixStoreTest::readText;
using BrixStoreTest::superviseReads;
using BrixStoreTest::TwoVersions;
using BrixStoreTest::withBNames;
using BrixStoreTest::writeInPlace;

namespace {

std::set<std::string> ruleNameSet(const BrixPolicySnapshot& snapshot) {
    std::set<std::string> names;
    for (const auto& rule : snapshot.rules) {
        names.insert(rule.name);
    }
    return names;
}

// Everything in the folder whose name starts with `prefix`.
std::vector<fs::path> entriesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A folder holding a valid policy with one rule of the user's.
struct SavedPolicy {
    TestSupport::TemporaryDirectory folder;
    fs::path policy = folder.path() / "harbrix-policy.json";
    std::string text;

    SavedPolicy() {
        BrixStoreService store(folder.path());
        EXPECT_FALSE(store.upsertRule(makeRule("The user's rule")));
        text = readText(policy);
    }
};

} // namespace

// A failure to open or read the file says nothing about its content: it is reported and nothing is put over it.
TEST(BrixStoreReliability, ReadErrorsAreReportedAndNeverReplaceThePolicy) {
    struct Case {
        const char* name;
        // Turns the saved policy into one that cannot be read; returns false to skip the case.
        std::function<bool(const SavedPolicy&)> breakIt;
        std::errc expected;
    };
    const Case cases[] = {
        {"a folder at the policy's path",
         [](const SavedPolicy& p) {
             fs::remove(p.policy);
             fs::create_directory(p.policy);
             std::ofstream(p.policy / "keep") << "the user's";
             return true;
         },
         std::errc::is_a_directory},
        {"a loop of symbolic links",
         [](const SavedPolicy& p) {
             fs::rename(p.policy, p.folder.path() / "elsewhere.json");
             fs::create_symlink(p.folder.path() / "loop-b", p.policy);
             fs::create_symlink(p.policy, p.folder.path() / "loop-b");
             return true;
         },
         std::errc::too_many_symbolic_link_levels},
        {"a file the user made unreadable",
         [](const SavedPolicy& p) {
             if (::geteuid() == 0) {
                 std::cout << "[ SKIPPED  ] unreadable-file sub-case: root reads any file\n";
                 return false;
             }
             fs::permissions(p.policy, fs::perms::none);
             return true;
         },
         std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SavedPolicy saved;
        if (!c.breakIt(saved)) {
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(saved.policy.c_str(), &before), 0);

        BrixStoreService store(saved.folder.path());
        ASSERT_TRUE(store.openingError());
        EXPECT_EQ(store.openingError()->kind, BrixStoreError::Kind::policyUnreadable);
        EXPECT_EQ(store.openingError()->systemError, c.expected);
        EXPECT_NE(store.openingError()->englishDescription().find(std::make_error_code(c.expected).message()),
                  std::string::npos)
            << store.openingError()->englishDescription();

        const auto write = store.upsertRule(makeRule("Not saved"));
        ASSERT_TRUE(write);
        EXPECT_EQ(write->kind, BrixStoreError::Kind::policyUnreadable);

        // The same thing is still at the path, nothing was kept aside, and no default policy appeared.
        struct stat after {};
        ASSERT_EQ(::lstat(saved.policy.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(entriesStartingWith(saved.folder.path(), "harbrix-policy.json.corrupt-").empty());
        if (c.expected == std::errc::permission_denied) {
            fs::permissions(saved.policy, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// Writers that run out of descriptors fail and say so; none of them costs a rule that another writer reported
// saved, and the good file is never moved aside.
TEST(BrixStoreReliability, DescriptorStarvedWritersNeverLoseSavedRules) {
    constexpr int kWriters = 24;
    SavedPolicy saved;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1); // returns when the parent closes the gate
            if (i % 2 == 1) {
                // Room for 0, 1 or 2 more descriptors: the opening, the lock or the temporary file runs short.
                const int lowestFree = ::open("/dev/null", O_RDONLY);
                ::close(lowestFree);
                const rlim_t limit = static_cast<rlim_t>(lowestFree + (i / 2) % 3);
                const rlimit starved{limit, limit};
                ::setrlimit(RLIMIT_NOFILE, &starved);
            }
            BrixStoreService store(saved.folder.path());
            const bool failed = store.openingError().has_value() ||
                                store.upsertRule(makeRule("writer " + std::to_string(i))).has_value();
            ::_exit(failed ? 1 : 0);
        }
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::set<std::string> reportedSaved;
    for (int i = 0; i < kWriters; ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[static_cast<size_t>(i)], &status, 0), children[static_cast<size_t>(i)]);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {
            reportedSaved.insert("writer " + std::to_string(i));
        } else {
            EXPECT_EQ(i % 2, 1) << "a writer with descriptors to spare failed";
        }
    }
    ASSERT_TRUE(fs::exists(saved.policy));
    const auto onDisk = ruleNameSet(readPolicyFile(saved.policy));
    EXPECT_TRUE(onDisk.contains("The user's rule"));
    for (const auto& name : reportedSaved) {
        EXPECT_TRUE(onDisk.contains(name)) << name << " was reported saved and is gone";
    }
    EXPECT_TRUE(entriesStartingWith(saved.folder.path(), "harbrix-policy.json.corrupt-").empty());
}

// A policy kept in a dotfiles repository: read through the link, written at the link's target, never moved aside.
TEST(BrixStoreReliability, SymbolicLinkPolicyIsWrittenAtItsTarget) {
    SavedPolicy saved;
    TestSupport::TemporaryDirectory dotfiles;
    const fs::path target = dotfiles.path() / "harbrix" / "policy.json";
    fs::create_directories(target.parent_path());
    fs::rename(saved.policy, target);
    fs::create_symlink(target, saved.policy);

    {
        BrixStoreService store(saved.folder.path());
        EXPECT_FALSE(store.openingError());
        EXPECT_TRUE(ruleNameSet(store.currentSnapshot()).contains("The user's rule"));
        ASSERT_FALSE(store.upsertRule(makeRule("Added through the link")));
        EXPECT_TRUE(fs::is_symlink(saved.policy));
        EXPECT_EQ(fs::read_symlink(saved.policy), target);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
        EXPECT_TRUE(ruleNameSet(readPolicyFile(target)).contains("Added through the link"));
        // A change at the target made by hand is seen by the next write.
        BrixStoreService other(saved.folder.path());
        ASSERT_FALSE(other.upsertRule(makeRule("From another program")));
        ASSERT_FALSE(store.deleteRule(JelkUUID::random()));
        EXPECT_TRUE(ruleNameSet(readPolicyFile(target)).contains("From another program"));
    }

    // A link whose target does not decode is reported, and both stay where they are.
    const std::string broken = "{ not json";
    ASSERT_FALSE(JelkFileIO::writeAtomically(target, broken));
    {
        BrixStoreService store(saved.folder.path());
        ASSERT_TRUE(store.openingError());
        EXPECT_EQ(store.openingError()->kind, BrixStoreError::Kind::policyUnreadable);
        EXPECT_TRUE(store.upsertRule(makeRule("Not saved")));
        EXPECT_TRUE(fs::is_symlink(saved.policy));
        EXPECT_EQ(readText(target), broken);
        EXPECT_TRUE(entriesStartingWith(saved.folder.path(), "harbrix-policy.json.corrupt-").empty());
    }

    // A dangling link is not a missing policy: no default policy is created at its target.
    fs::remove(target);
    {
        BrixStoreService store(saved.folder.path());
        ASSERT_TRUE(store.openingError());
        EXPECT_EQ(store.openingError()->systemError, std::errc::no_such_file_or_directory);
        EXPECT_FALSE(fs::exists(target));
    }

    // A target that is not a regular file of this user is never replaced.
    if (::geteuid() == 0) {
        ASSERT_FALSE(JelkFileIO::writeAtomically(target, saved.text));
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        BrixStoreService store(saved.folder.path());
        EXPECT_FALSE(store.openingError());
        const auto write = store.upsertRule(makeRule("Not saved"));
        ASSERT_TRUE(write);
        EXPECT_EQ(write->kind, BrixStoreError::Kind::policyLinkUnsafe);
        EXPECT_EQ(readText(target), saved.text);
    } else {
        std::cout << "[ SKIPPED  ] foreign link target sub-case: needs root to give a file away\n";
    }
}

TEST(BrixStoreReliability, TemporaryFilesOfKilledWritersAreRemovedByTheNextWrite) {
    SavedPolicy saved;
    const auto plant = [&](const std::string& name, seconds age) {
        const fs::path path = saved.folder.path() / name;
        std::ofstream(path) << "half a policy";
        const auto when = system_clock::now() - age;
        const timespec times[2] = {{system_clock::to_time_t(when), 0}, {system_clock::to_time_t(when), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    };
    const fs::path stale = plant(".harbrix-policy.json.tmp-9C1D3E7A-0000-4000-8000-000000000001", 5min);
    const fs::path recent = plant(".harbrix-policy.json.tmp-9C1D3E7A-0000-4000-8000-000000000002", 10s);
    const fs::path unrelated = plant(".notes.tmp-9C1D3E7A-0000-4000-8000-000000000003", 5min);

    BrixStoreService store(saved.folder.path());
    EXPECT_TRUE(fs::exists(stale)) << "opening writes nothing, so it removes nothing";
    ASSERT_FALSE(store.upsertRule(makeRule("Next write")));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(recent)) << "a write in progress may own it";
    EXPECT_TRUE(fs::exists(unrelated));
}

// The stored text form holds years 0001 to 9999; a far-future expiry must read back as written and stay in force.
TEST(BrixStoreReliability, FarFutureExpiryIsKeptAndEnforced) {
    TestSupport::TemporaryDirectory folder;
    BrixRule rule = makeRule("Until 2300");
    rule.expiresAt = *jelkParseISO8601("2300-01-01T00:00:00Z");
    {
        BrixStoreService store(folder.path());
        ASSERT_FALSE(store.upsertRule(rule));
    }
    EXPECT_NE(readText(folder.path() / "harbrix-policy.json").find("\"2300-01-01T00:00:00Z\""), std::string::npos);

    BrixStoreService reopened(folder.path());
    EXPECT_FALSE(reopened.openingError());
    ASSERT_EQ(reopened.currentSnapshot().rules.front(), rule);
    const auto effective = reopened.effectiveRules(jelk::systemNow());
    ASSERT_FALSE(effective.empty());
    EXPECT_EQ(effective.front().id, rule.id);
    ASSERT_FALSE(reopened.pruneSessionAndExpiredRules(false, jelk::systemNow()));
    EXPECT_EQ(reopened.currentSnapshot().rules.front().id, rule.id);
}

// Another program rewrites the policy in place with a version of the same size, and is still writing when a store
// opens it: the tail is new, the store reads the head, and only then does the writer put the new head over it and
// its modification time back to the first write's (as the kernel leaves it when the whole write falls within one
// tick of its clock). The store reads one whole version or reports that the file kept changing, and a save that
// follows writes one whole version. Where the file system grants read leases, a file held open for writing is not
// read at all: this is the store on one that grants none.
TEST(BrixStoreReliability, APolicyRewrittenInPlaceIsReadWholeOrNotAtAll) {
    constexpr int kRounds = 6;
    const WithoutReadLeases withoutLeases;
    TwoVersions versions;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string& next = round % 2 == 0 ? versions.b : versions.a;
        const std::size_t half = next.size() / 2;
        const int fd = ::open(versions.policy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, next.data() + half, next.size() - half, static_cast<off_t>(half)),
                  static_cast<ssize_t>(next.size() - half));
        struct stat firstWrite {};
        ASSERT_EQ(::fstat(fd, &firstWrite), 0);

        // The store opens the policy on a thread whose reads wait for this one, which writes the new head right after
        // the store's first read from the start of the file, before any read that follows.
        std::promise<int> holding;
        std::optional<BrixStoreService> store;
        std::thread opening([&] {
            const int listener = holdPreadsOfThisThread();
            holding.set_value(listener);
            if (listener >= 0) {
                store.emplace(versions.folder.path());
            }
        });
        const int listener = holding.get_future().get();
        if (listener < 0) {
            opening.join();
            ::close(fd);
            GTEST_SKIP() << "this kernel lets no thread hold another's reads (seccomp user notification)";
        }
        bool headRead = false;
        bool rewritten = false;
        const bool ended = superviseReads(listener, [&](const struct stat& file, std::uint64_t offset, std::uint64_t) {
            if (rewritten || file.st_dev != firstWrite.st_dev || file.st_ino != firstWrite.st_ino) {
                return;
            }
            if (headRead) {
                const timespec times[2] = {firstWrite.st_atim, firstWrite.st_mtim};
                rewritten =
                    ::pwrite(fd, next.data(), half, 0) == static_cast<ssize_t>(half) && ::futimens(fd, times) == 0;
                EXPECT_TRUE(rewritten) << std::strerror(errno);
            }
            headRead = headRead || offset == 0;
        });
        ::close(listener); // a read still held when the supervision gave up fails now, and the store gives up
        opening.join();
        ::close(fd);
        ASSERT_TRUE(ended) << "the store never finished opening";
        ASSERT_TRUE(rewritten) << "the store read the policy in one piece, leaving no moment to write in";

        if (const auto error = store->openingError()) {
            EXPECT_EQ(error->kind, BrixStoreError::Kind::policyKeptChanging) << error->what();
            continue;
        }
        const std::string expected = round % 2 == 0 ? "B" : "A";
        EXPECT_EQ(versions.versionOf(store->currentSnapshot()), expected) << "read a mix";
        ASSERT_FALSE(store->updateSettings(store->currentSnapshot().settings));
        EXPECT_EQ(versions.versionOf(readPolicyFile(versions.policy)), expected) << "saved a mix";
    }
}

// Another program writes a new version over the policy in place (same size, `A-…` names become `B-…`) with one
// write that outlasts the store's reading of the file: the write is held halfway, the file's status stamped once as
// it began, and lets go only when the store reads the file's old part a second time. Whatever the store opens, or
// reads before a save, is one whole version, and a save writes one whole version: never a mix of the two. As on a file
// system that grants no read leases (where it does, a file held open for writing is not read at all).
TEST(BrixStoreReliability, AWriteInPlaceThatOutlastsTheReadIsNeverReadOrSavedMixed) {
    const WithoutReadLeases withoutLeases;
    struct Case {
        const char* name;
        // With the store that held version A before the write began, or none: what the store does on `thread`,
        // whose reads are watched.
        std::function<void(std::optional<BrixStoreService>& held, const TwoVersions& versions)> act;
        // What the store then holds, and what the file then holds.
        std::function<void(std::optional<BrixStoreService>& store, const TwoVersions& versions)> check;
    };
    const Case cases[] = {
        {"opening",
         [](std::optional<BrixStoreService>& store, const TwoVersions& versions) {
             store.emplace(versions.folder.path());
         },
         [](std::optional<BrixStoreService>& store, const TwoVersions& versions) {
             ASSERT_FALSE(store->openingError()) << store->openingError()->what();
             EXPECT_EQ(versions.versionOf(store->currentSnapshot()), "B") << "read a mix";
             ASSERT_FALSE(store->updateSettings(store->currentSnapshot().settings));
             EXPECT_EQ(versions.versionOf(readPolicyFile(versions.policy)), "B") << "saved a mix";
         }},
        {"a save by a store that held the old version",
         [](std::optional<BrixStoreService>& store, const TwoVersions&) {
             EXPECT_FALSE(store->upsertRule(makeRule("Added after")));
         },
         [](std::optional<BrixStoreService>&, const TwoVersions& versions) {
             const BrixPolicySnapshot saved = readPolicyFile(versions.policy);
             EXPECT_EQ(versions.versionOf(saved), "B") << "saved a mix";
             EXPECT_TRUE(ruleNameSet(saved).contains("Added after"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough to be read in several parts.
        TwoVersions versions(20000);
        std::optional<BrixStoreService> store;
        if (std::string_view(c.name) != "opening") {
            store.emplace(versions.folder.path());
            ASSERT_EQ(versions.versionOf(store->currentSnapshot()), "A");
        }
        struct stat policy {};
        ASSERT_EQ(::stat(versions.policy.c_str(), &policy), 0);
        std::string why;
        const auto writer = HeldInPlaceWriter::start(versions.policy, versions.b, why);
        if (!writer) {
            GTEST_SKIP() << why;
        }

        std::promise<int> holding;
        std::thread acting([&] {
            const int listener = keepToOneProcessor() ? holdPreadsOfThisThread() : -1;
            holding.set_value(listener);
            if (listener >= 0) {
                c.act(store, versions);
            }
        });
        const int listener = holding.get_future().get();
        if (listener < 0) {
            acting.join();
            GTEST_SKIP() << "this thread cannot be kept to one processor, or its reads held (seccomp)";
        }
        // The write lets go as the store starts to read the old part of the file again, once it has read all of it.
        const std::uint64_t from = writer->heldFrom();
        const auto size = static_cast<std::uint64_t>(versions.b.size());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> read; // of [from, size), sorted and merged
        const auto readWhole = [&] { return read.size() == 1 && read[0].first <= from && read[0].second >= size; };
        bool released = false;
        const bool ended =
            superviseReads(listener, [&](const struct stat& file, std::uint64_t offset, std::uint64_t count) {
                const std::uint64_t begin = std::max(offset, from);
                const std::uint64_t end = std::min(size, offset + count);
                if (released || file.st_ino != policy.st_ino || file.st_dev != policy.st_dev || begin >= end) {
                    return; // not a read of the old part of the file
                }
                if (readWhole()) {
                    EXPECT_TRUE(writer->release());
                    released = true;
                    return;
                }
                // What a read asked for has been read once the next read comes: all of them run on the one thread.
                read.emplace_back(begin, end);
                std::sort(read.begin(), read.end());
                std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
                for (const auto& range : read) {
                    if (!merged.empty() && range.first <= merged.back().second) {
                        merged.back().second = std::max(merged.back().second, range.second);
                    } else {
                        merged.push_back(range);
                    }
                }
                read = std::move(merged);
            });
        // The write ends before the store's thread is waited for: a replace of the file waits for a write under way.
        EXPECT_TRUE(writer->release());
        ::close(listener);
        acting.join();
        // A store that saved what it read mixed waited for the write to end to replace the file.
        EXPECT_TRUE(ended) << "the store did not finish while the write waited";
        c.check(store, versions);
    }
}

// Another program changes the policy in place (same size) and puts its modification time back, as touch -r, cp -p
// or rsync -t --inplace do, and may also make a hard link to it, as backup tools do (which moves the change time
// again, and the link count). The store's next save and its next reload take the new version instead of bringing
// back the one it read.
TEST(BrixStoreReliability, AnInPlaceChangeWithItsModificationTimePutBackIsSeen) {
    struct Case {
        const char* name;
        bool linked;
        std::function<void(BrixStoreService&, const fs::path& policy)> act;
    };
    const auto save = [](BrixStoreService& store, const fs::path& policy) {
        ASSERT_FALSE(store.upsertRule(makeRule("Added after")));
        const auto names = ruleNameSet(readPolicyFile(policy));
        EXPECT_TRUE(names.contains("B-rule-0"));
        EXPECT_FALSE(names.contains("A-rule-0")) << "the save brought the old version back";
        EXPECT_TRUE(names.contains("Added after"));
    };
    const auto reload = [](BrixStoreService& store, const fs::path&) {
        const auto reloaded = store.reloadFromDiskIfChanged();
        ASSERT_TRUE(reloaded);
        EXPECT_TRUE(ruleNameSet(*reloaded).contains("B-rule-0"));
        EXPECT_FALSE(ruleNameSet(*reloaded).contains("A-rule-0"));
    };
    const Case cases[] = {
        {"a save", false, save},
        {"a reload", false, reload},
        {"a save after a hard link was made", true, save},
        {"a reload after a hard link was made", true, reload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        const fs::path policy = folder.path() / "harbrix-policy.json";
        BrixStoreService store(folder.path());
        std::vector<BrixRule> rules;
        for (int i = 0; i < 100; ++i) {
            rules.push_back(makeRule("A-rule-" + std::to_string(i)));
        }
        ASSERT_FALSE(store.upsertRules(std::move(rules)));

        struct stat saved {};
        ASSERT_EQ(::stat(policy.c_str(), &saved), 0);
        const std::string text = withBNames(readText(policy));
        const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        writeInPlace(fd, text);
        // The times put back; the kernel stamps the change time anew each time, until its clock moved on from the
        // save's stamp.
        const timespec times[2] = {saved.st_atim, saved.st_mtim};
        struct stat changed {};
        do {
            ASSERT_EQ(::futimens(fd, times), 0);
            ASSERT_EQ(::fstat(fd, &changed), 0);
        } while (changed.st_ctim.tv_sec == saved.st_ctim.tv_sec && changed.st_ctim.tv_nsec == saved.st_ctim.tv_nsec);
        ::close(fd);
        ASSERT_EQ(changed.st_ino, saved.st_ino);
        ASSERT_EQ(changed.st_size, saved.st_size);
        ASSERT_EQ(changed.st_mtim.tv_nsec, saved.st_mtim.tv_nsec);
        if (c.linked) {
            ASSERT_EQ(::link(policy.c_str(), (folder.path() / "backup.json").c_str()), 0) << std::strerror(errno);
        }

        c.act(store, policy);
    }
}
