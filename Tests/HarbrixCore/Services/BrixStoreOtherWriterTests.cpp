// The policy store while another program writes the policy file: in place, in one long write or in slow pieces, or by
// rename, at the moments that hurt most. Whatever the store reads is one whole version, and a change it reports saved
// is in the file with every rule of one version; otherwise it reports that the file kept changing and writes nothing.

#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "PolicyFileWriters.h"
#include "TestSupport/TemporaryHome.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace BrixStoreTest;

namespace {

bool hasRuleNamed(const BrixPolicySnapshot& snapshot, const std::string& name) {
    for (const auto& rule : snapshot.rules) {
        if (rule.name == name) {
            return true;
        }
    }
    return false;
}

// `text` written over the policy in place, as another program does: one open, writes of the pieces cp writes.
void writeOver(const fs::path& policy, std::string_view text) {
    const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    writeInPlace(fd, text);
    ::close(fd);
}

// Runs `act` on a thread of its own whose calls to `calls` wait for `before` to see them (see superviseCalls), and
// returns once the thread has ended; false, with `why`, when this kernel cannot hold a thread's calls.
bool runWithCallsHeld(std::initializer_list<long> calls, const std::function<void()>& act,
                      const std::function<void(const HeldCall&)>& before, std::string& why) {
    std::promise<int> holding;
    std::thread acting([&] {
        const int listener = holdCallsOfThisThread(calls);
        holding.set_value(listener);
        if (listener >= 0) {
            act();
        }
    });
    const int listener = holding.get_future().get();
    if (listener < 0) {
        acting.join();
        why = "this kernel lets no thread hold another's calls (seccomp user notification)";
        return false;
    }
    const bool ended = superviseCalls(listener, before);
    ::close(listener); // a call still held when the supervision gave up fails now, and the store gives up
    acting.join();
    EXPECT_TRUE(ended) << "the store never finished";
    return true;
}

bool isFile(const HeldCall& call, const struct stat& file) {
    return call.file && call.file->st_dev == file.st_dev && call.file->st_ino == file.st_ino;
}

} // namespace

// A change of settings by a store that holds no rules in memory (as the command-line tool opens the policy) is saved
// by copying the rules list of the version it read. Another program writes a whole other version over the file in
// place just as the store copies the list, and once more as it copies the list of the version it read anew. The store
// never writes a rules list from memory that holds only a count, and never brings back the file as it was before the
// change: it reports the change saved only when the file holds it with every rule of one version.
TEST(BrixStoreOtherWriters, AChangeIsSavedWithEveryRuleOfOneVersionOrNotAtAll) {
    struct Case {
        const char* name;
        BrixStoreService::RulesAtOpening rules;
    };
    const Case cases[] = {
        {"rules left unread at opening", BrixStoreService::RulesAtOpening::checkedWhenWritten},
        {"rules only counted", BrixStoreService::RulesAtOpening::countedOnly},
        {"rules read", BrixStoreService::RulesAtOpening::read},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVersions versions(10000);
        std::optional<BrixStoreService> store;
        store.emplace(versions.folder.path(), BrixStoreService::Opening::repairing, c.rules);
        ASSERT_FALSE(store->openingError());
        struct stat policy {};
        ASSERT_EQ(::stat(versions.policy.c_str(), &policy), 0);

        // A write over the file in place at the store's first copy of the list, and at its first copy after it read
        // the file again.
        int writes = 0;
        bool readSinceWrite = true;
        bool copied = false;
        BrixStoreWriteResult result;
        std::string why;
        const bool held = runWithCallsHeld(
            {SYS_pread64, SYS_copy_file_range},
            [&] {
                result = store->updateSettings(
                    [](BrixSettings& settings) { settings.operationMode = FirewallOperationMode::silentAllow; });
            },
            [&](const HeldCall& call) {
                if (!isFile(call, policy)) {
                    return;
                }
                if (call.number == SYS_pread64) {
                    readSinceWrite = true;
                    return;
                }
                copied = true;
                if (writes < 2 && readSinceWrite) {
                    writeOver(versions.policy, writes % 2 == 0 ? versions.b : versions.a);
                    ++writes;
                    readSinceWrite = false;
                }
            },
            why);
        if (!held) {
            GTEST_SKIP() << why;
        }
        if (!copied) {
            GTEST_SKIP() << "this file system copies no file inside the kernel, so no copy could be caught";
        }
        EXPECT_EQ(writes, 2);
        ASSERT_FALSE(result) << result->what();
        const BrixPolicySnapshot saved = readPolicyFile(versions.policy);
        EXPECT_EQ(saved.settings.operationMode, FirewallOperationMode::silentAllow) << "the change was lost";
        const std::string version = versions.versionOf(saved);
        EXPECT_TRUE(version == "A" || version == "B") << "saved " << version;
    }
}

// Another program writes a new version over the policy in place with one write that outlasts the store's two
// readings of the file but not the settling time: the write is held halfway, and ends when the store first waits.
// The store reads the file only once the write has ended, never the mix the file holds meanwhile.
TEST(BrixStoreOtherWriters, AWriteUnderWayWhenTheFileIsReadIsWaitedFor) {
    struct Case {
        const char* name;
        // Holds version A before the write begins.
        bool storeOpenFirst;
    };
    const Case cases[] = {{"opening", false}, {"a save by a store that held the old version", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVersions versions(20000);
        std::optional<BrixStoreService> store;
        if (c.storeOpenFirst) {
            store.emplace(versions.folder.path());
            ASSERT_EQ(versions.versionOf(store->currentSnapshot()), "A");
        }
        std::string why;
        const auto writer = HeldInPlaceWriter::start(versions.policy, versions.b, why);
        if (!writer) {
            GTEST_SKIP() << why;
        }
        // The write ends at the store's first wait, or after two seconds: a store that read the mix meanwhile may be
        // held up replacing the file, which waits for a write under way.
        std::once_flag ended;
        const auto endWrite = [&] { std::call_once(ended, [&] { EXPECT_TRUE(writer->release()); }); };
        std::promise<void> storeDone;
        std::thread bound([&, done = storeDone.get_future()] {
            done.wait_for(std::chrono::seconds(2));
            endWrite();
        });
        BrixStoreWriteResult saved;
        const bool held = runWithCallsHeld(
            {SYS_pread64, SYS_nanosleep, SYS_clock_nanosleep},
            [&] {
                if (c.storeOpenFirst) {
                    saved = store->upsertRule(makeRule("Added after"));
                } else {
                    store.emplace(versions.folder.path());
                }
            },
            [&](const HeldCall& call) {
                if (call.number != SYS_pread64) {
                    endWrite();
                }
            },
            why);
        storeDone.set_value();
        bound.join();
        if (!held) {
            GTEST_SKIP() << why;
        }
        if (c.storeOpenFirst) {
            ASSERT_FALSE(saved) << saved->what();
            const BrixPolicySnapshot file = readPolicyFile(versions.policy);
            EXPECT_EQ(versions.versionOf(file), "B") << "saved a mix";
            EXPECT_TRUE(hasRuleNamed(file, "Added after"));
        } else {
            ASSERT_FALSE(store->openingError()) << store->openingError()->what();
            EXPECT_EQ(versions.versionOf(store->currentSnapshot()), "B") << "read a mix";
        }
    }
}

// A slow writer rewrites the policy in place a megabyte at a time, a tenth of a second apart (as rsync --inplace over
// a slow link): every moment between its writes leaves a mix in the file. A store that opens while it writes reads
// its whole version once it has finished, and saves that.
TEST(BrixStoreOtherWriters, ASlowWriterIsReadOnceItHasFinished) {
    TwoVersions versions(10000);
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Version A again, replacing what the last round saved.
        ASSERT_FALSE(JelkFileIO::writeAtomically(versions.policy, versions.a));
        const std::string& next = versions.b;
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(versions.policy.c_str(), O_WRONLY | O_CLOEXEC);
            constexpr std::size_t piece = std::size_t{1} << 20;
            for (std::size_t at = 0; fd >= 0 && at < next.size(); at += piece) {
                const std::size_t size = std::min(piece, next.size() - at);
                if (::pwrite(fd, next.data() + at, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size)) {
                    ::_exit(1);
                }
                if (at == 0) {
                    (void)!::write(started[1], "x", 1);
                }
                ::usleep(100'000);
            }
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(started[1]);
        char mark = 0;
        ASSERT_EQ(::read(started[0], &mark, 1), 1) << "the writer never began";
        ::close(started[0]);

        BrixStoreService store(versions.folder.path());
        ASSERT_FALSE(store.openingError()) << store.openingError()->what();
        const std::string expected = "B";
        EXPECT_EQ(versions.versionOf(store.currentSnapshot()), expected) << "read a mix";
        ASSERT_FALSE(store.upsertRule(makeRule("Added in round " + std::to_string(round))));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const BrixPolicySnapshot file = readPolicyFile(versions.policy);
        EXPECT_EQ(versions.versionOf(file), expected) << "saved a mix";
        EXPECT_TRUE(hasRuleNamed(file, "Added in round " + std::to_string(round)));
    }
}

// A version a store wrote whole, that nothing has changed since, is read at once by any store; a version another
// program wrote a moment ago (in place, or by rename) is read only once it has settled, here with no patience to
// wait for that.
TEST(BrixStoreOtherWriters, OnlyAVersionAStoreWroteIsReadWithoutSettling) {
    struct Case {
        const char* name;
        // What happens to the policy a store saved, just before another store opens it.
        std::function<void(const fs::path& policy)> before;
        bool readAtOnce;
    };
    const auto text = [](const fs::path& policy) { return readText(policy); };
    const Case cases[] = {
        {"as the store wrote it", [](const fs::path&) {}, true},
        {"written in place by another program", [&](const fs::path& policy) { writeOver(policy, text(policy)); },
         false},
        {"replaced by another program",
         [&](const fs::path& policy) { ASSERT_FALSE(JelkFileIO::writeAtomically(policy, text(policy))); }, false},
        {"its times set by another program",
         [](const fs::path& policy) {
             const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             struct stat before {};
             struct stat after {};
             ASSERT_EQ(::fstat(fd, &before), 0);
             // Until the kernel's clock has moved on from the write's stamp.
             do {
                 ASSERT_EQ(::futimens(fd, nullptr), 0);
                 ASSERT_EQ(::fstat(fd, &after), 0);
             } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
             ::close(fd);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        {
            BrixStoreService writer(folder.path());
            ASSERT_FALSE(writer.upsertRule(makeRule("The user's rule")));
        }
        c.before(folder.path() / "harbrix-policy.json");
        for (const auto rules : {BrixStoreService::RulesAtOpening::read, BrixStoreService::RulesAtOpening::countedOnly,
                                 BrixStoreService::RulesAtOpening::checkedWhenWritten}) {
            BrixStoreService store(folder.path(), BrixStoreService::Opening::reading, rules,
                                   std::chrono::milliseconds(0));
            if (c.readAtOnce) {
                EXPECT_FALSE(store.openingError()) << store.openingError()->what();
            } else {
                ASSERT_TRUE(store.openingError());
                EXPECT_EQ(store.openingError()->kind, BrixStoreError::Kind::policyKeptChanging);
            }
        }
        // With the patience to wait for it, the same file is read once it has settled.
        BrixStoreService patient(folder.path(), BrixStoreService::Opening::reading);
        ASSERT_FALSE(patient.openingError()) << patient.openingError()->what();
        EXPECT_TRUE(hasRuleNamed(patient.currentSnapshot(), "The user's rule"));
    }
}

// Another program writes the policy after the store read it and before the store replaces it: in place, or by
// rename. The store does not replace that version with one made from the version it read, which would lose the other
// program's change: it makes its change again to the version the other program wrote. A file removed meanwhile is
// written anew from the version the store holds.
TEST(BrixStoreOtherWriters, ASaveNeverReplacesAVersionWrittenAfterItWasRead) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& policy, const std::string& text)> write;
        const char* saved;
    };
    const Case cases[] = {
        {"in place", [](const fs::path& policy, const std::string& text) { writeOver(policy, text); }, "B"},
        {"by rename",
         [](const fs::path& policy, const std::string& text) {
             ASSERT_FALSE(JelkFileIO::writeAtomically(policy, text));
         },
         "B"},
        {"removed", [](const fs::path& policy, const std::string&) { ASSERT_TRUE(fs::remove(policy)); }, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoVersions versions(1000);
        BrixStoreService store(versions.folder.path());
        ASSERT_EQ(versions.versionOf(store.currentSnapshot()), "A");
        // The other program writes as the store syncs the new version to disk, once it has made it.
        bool written = false;
        BrixStoreWriteResult saved;
        std::string why;
        const bool held = runWithCallsHeld(
            {SYS_fsync, SYS_fdatasync}, [&] { saved = store.upsertRule(makeRule("Added after")); },
            [&](const HeldCall&) {
                if (!written) {
                    c.write(versions.policy, versions.b);
                    written = true;
                }
            },
            why);
        if (!held) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(written);
        ASSERT_FALSE(saved) << saved->what();
        const BrixPolicySnapshot file = readPolicyFile(versions.policy);
        EXPECT_EQ(versions.versionOf(file), c.saved) << "the other program's version was lost";
        EXPECT_TRUE(hasRuleNamed(file, "Added after"));
    }
}

// Every write of the store while another program renames a version of its own into place during the write's first
// save (as its temporary file is synced): the write makes the same change again to that version, so the file then
// holds exactly what the same write makes of the other program's version, or the write failed and the file holds
// that version untouched. What the same write makes of it is shown by a second store over a copy of it.
TEST(BrixStoreOtherWriters, EveryWriteMadeAgainOnAnotherProgramsVersionIsTheSameChange) {
    // The version read: two rules of the user's (one for this session only) and a profile of the user's.
    TestSupport::TemporaryDirectory folder;
    const fs::path policy = folder.path() / "harbrix-policy.json";
    BrixRule kept = makeRule("Kept rule");
    BrixRule session = makeRule("Session rule");
    session.lifetime = BrixRuleLifetime::untilQuit();
    FirewallProfile own;
    own.id = JelkUUID::random();
    own.name = "The user's profile";
    {
        BrixStoreService base(folder.path());
        ASSERT_FALSE(base.upsertRules(std::vector<BrixRule>{kept, session}));
        ASSERT_FALSE(base.upsertProfile(own));
    }
    const std::string baseText = readText(policy);
    // The other program's version: a rule and a setting of its own.
    TestSupport::TemporaryDirectory otherFolder;
    ASSERT_FALSE(JelkFileIO::writeAtomically(otherFolder.path() / "harbrix-policy.json", baseText));
    {
        BrixStoreService other(otherFolder.path());
        ASSERT_FALSE(other.upsertRule(makeRule("Written by another program")));
        ASSERT_FALSE(other.updateSettings([](BrixSettings& settings) { settings.playAlertSound = true; }));
    }
    const std::string otherText = readText(otherFolder.path() / "harbrix-policy.json");

    BrixRule changed = kept;
    changed.name = "Kept rule, renamed";
    const std::vector<BrixRule> imported = {makeRule("Imported 1"), changed, makeRule("Imported 2")};
    FirewallProfile added;
    added.id = JelkUUID::random();
    added.name = "Added profile";
    BrixSettings settings = readPolicyFile(policy).settings;
    settings.operationMode = FirewallOperationMode::silentDeny;
    BrixPolicySnapshot snapshot = readPolicyFile(policy);
    snapshot.rules = {makeRule("The snapshot's rule")};
    const BrixRule one = makeRule("One rule");

    struct Case {
        const char* name;
        std::function<BrixStoreWriteResult(BrixStoreService&)> write;
    };
    const Case cases[] = {
        {"the settings whole", [&](BrixStoreService& s) { return s.updateSettings(settings); }},
        {"a change of the settings",
         [](BrixStoreService& s) {
             return s.updateSettings([](BrixSettings& now) { now.operationMode = FirewallOperationMode::silentAllow; });
         }},
        {"one rule", [&](BrixStoreService& s) { return s.upsertRule(one); }},
        {"rules by copy", [&](BrixStoreService& s) { return s.upsertRules(std::span<const BrixRule>(imported)); }},
        {"rules handed over", [&](BrixStoreService& s) { return s.upsertRules(std::vector<BrixRule>(imported)); }},
        {"a rule deleted", [&](BrixStoreService& s) { return s.deleteRule(kept.id); }},
        {"a profile added", [&](BrixStoreService& s) { return s.upsertProfile(added); }},
        {"a profile deleted", [&](BrixStoreService& s) { return s.deleteProfile(own.id); }},
        {"session rules pruned", [](BrixStoreService& s) { return s.pruneSessionAndExpiredRules(true, kTen); }},
        {"a snapshot", [&](BrixStoreService& s) { return s.saveSnapshot(snapshot); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the write makes of the other program's version.
        TestSupport::TemporaryDirectory expectedFolder;
        ASSERT_FALSE(JelkFileIO::writeAtomically(expectedFolder.path() / "harbrix-policy.json", otherText));
        {
            BrixStoreService expectedStore(expectedFolder.path());
            ASSERT_FALSE(c.write(expectedStore));
        }
        const BrixPolicySnapshot expected = readPolicyFile(expectedFolder.path() / "harbrix-policy.json");

        ASSERT_FALSE(JelkFileIO::writeAtomically(policy, baseText));
        BrixStoreService store(folder.path());
        ASSERT_FALSE(store.openingError());
        bool renamed = false;
        BrixStoreWriteResult result;
        std::string why;
        const bool held = runWithCallsHeld(
            {SYS_fsync, SYS_fdatasync}, [&] { result = c.write(store); },
            [&](const HeldCall&) {
                if (!renamed) {
                    renamed = true;
                    ASSERT_FALSE(JelkFileIO::writeAtomically(policy, otherText));
                }
            },
            why);
        if (!held) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(renamed);
        const BrixPolicySnapshot saved = readPolicyFile(policy);
        if (result) {
            EXPECT_EQ(readText(policy), otherText) << "a failed write changed the file: " << result->what();
        } else {
            EXPECT_TRUE(saved == expected) << "the file holds another change than the write makes:\n"
                                           << nlohmann::json(saved.rules).dump(1);
        }
    }
}

// Another program holds the policy open for writing, its new version half written: one slow write whose source
// arrives late, or a shared mapping whose pages it has begun to write. Neither moves the file's status while it goes
// on. A store that opens then, or saves, reads no version until the writer has closed the file: opening reports that
// the file kept changing or reads one whole version, and a save succeeds only with one whole version and the change.
// Once the writer has finished, the file holds its whole version, and the change only when the save succeeded.
TEST(BrixStoreOtherWriters, AFileHeldOpenForWritingIsNeverReadOrSavedHalfWritten) {
    for (const HalfWrittenVersion& writer : halfWrittenVersions()) {
        for (const bool save : {false, true}) {
            SCOPED_TRACE(std::string(writer.name) + (save ? ", a save" : ", an opening"));
            TwoVersions versions(20000);
            if (!grantsReadLeases(versions.folder.path())) {
                GTEST_SKIP() << "this file system grants no read leases: a writer is told by the settling time alone";
            }
            std::optional<BrixStoreService> store;
            if (save) {
                store.emplace(versions.folder.path());
                ASSERT_EQ(versions.versionOf(store->currentSnapshot()), "A");
            }
            std::string why;
            const std::function<bool()> finish = writer.start(versions.policy, versions.b, why);
            if (!finish) {
                GTEST_SKIP() << why;
            }
            // A store that replaces the file meanwhile waits for the write under way to end, so the writer finishes
            // after a bound well beyond the store's patience, should the store not have returned by then.
            std::promise<void> storeDone;
            std::thread bound([&, done = storeDone.get_future()] {
                if (done.wait_for(std::chrono::seconds(40)) == std::future_status::timeout) {
                    finish();
                }
            });
            BrixStoreWriteResult saved;
            if (save) {
                saved = store->upsertRule(makeRule("Added while written"));
            } else {
                store.emplace(versions.folder.path(), BrixStoreService::Opening::reading,
                              BrixStoreService::RulesAtOpening::read, std::chrono::seconds(1));
                if (const auto error = store->openingError()) {
                    EXPECT_EQ(error->kind, BrixStoreError::Kind::policyKeptChanging) << error->what();
                } else {
                    const std::string version = versions.versionOf(store->currentSnapshot());
                    EXPECT_TRUE(version == "A" || version == "B") << "read " << version;
                }
            }
            storeDone.set_value();
            bound.join();
            ASSERT_TRUE(finish()) << "the writer did not finish";
            const BrixPolicySnapshot file = readPolicyFile(versions.policy);
            const std::string version = versions.versionOf(file);
            EXPECT_EQ(hasRuleNamed(file, "Added while written"), save && !saved);
            if (save && !saved) {
                EXPECT_TRUE(version == "A" || version == "B") << "the file holds " << version;
            } else {
                EXPECT_EQ(version, "B") << "the other program's version was lost or mixed";
            }
            if (saved) {
                EXPECT_EQ(saved->kind, BrixStoreError::Kind::policyKeptChanging) << saved->what();
            }
        }
    }
}

// Another program renames its version into place after the store's last look at the file and before the store puts
// its own in place (the store's rename is held until then). The store replaces only the version it read: the other
// program's version stays, and the change is made again to it.
TEST(BrixStoreOtherWriters, AVersionRenamedIntoPlaceAtTheReplacementIsKept) {
    TwoVersions versions(1000);
    BrixStoreService store(versions.folder.path());
    ASSERT_EQ(versions.versionOf(store.currentSnapshot()), "A");
    bool renamed = false;
    BrixStoreWriteResult saved;
    std::string why;
    const bool held = runWithCallsHeld(
        {SYS_rename, SYS_renameat, SYS_renameat2}, [&] { saved = store.upsertRule(makeRule("Added after")); },
        [&](const HeldCall&) {
            if (!renamed) {
                renamed = true;
                ASSERT_FALSE(JelkFileIO::writeAtomically(versions.policy, versions.b));
            }
        },
        why);
    if (!held) {
        GTEST_SKIP() << why;
    }
    ASSERT_TRUE(renamed);
    const BrixPolicySnapshot file = readPolicyFile(versions.policy);
    EXPECT_EQ(versions.versionOf(file), "B") << "the renamed version was lost";
    EXPECT_EQ(hasRuleNamed(file, "Added after"), !saved);
    // No temporary file is left beside the policy.
    for (const auto& entry : fs::directory_iterator(versions.folder.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".harbrix-policy.json.tmp-")) << entry.path();
    }
}
