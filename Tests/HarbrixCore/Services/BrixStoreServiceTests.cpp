/*
 * Drives BrixStoreService through real files in temporary folders: opening, merging writes,
 * reloading, lending rules, counting hits and failing. Results are checked from two sides, the
 * store's own snapshot and the policy file, which is read directly or through another store opened
 * on the same folder. Two store objects on one folder play two programs, so a change made by one
 * is stale news to the other until it writes or reloads. Several tests run a table of cases whose
 * lambdas perform the operation and hand back the policy expected afterwards. A changed inode
 * number serves as the sign that the policy file was replaced.
 */
#include "BrixStoreTestSupport.h"
#include "HarbrixCore/Engine/PrivacyRulePacks.h"
#include "HarbrixCore/Services/BrixPolicyFile.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/EarlierFile.h"
#include "TestSupport/TemporaryHome.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono;
namespace fs = std::filesystem;
using BrixStoreTest::kTen;
using BrixStoreTest::makeRule;
using BrixStoreTest::readPolicyFile;
using BrixStoreTest::readText;

namespace {

// Only the name's prefix is matched, so whatever follows "corrupt-" does not matter. The directory
// is listed in no particular order, which is why the tests check the number of copies before they
// look at the first one.
std::vector<fs::path> corruptCopies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("harbrix-policy.json.corrupt-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Saving puts a new file in the place of the old one, so comparing this number before and after an
// operation shows whether the store wrote, even when the content came out the same. A failed stat
// gives 0.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The mask 07777 keeps the permission bits together with setuid, setgid and sticky and drops the
// file type, so a stray special bit fails the comparison too. A file that cannot be examined gives
// 0, which matches none of the modes expected here.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names keep the order of the rules, so comparing two of these lists checks the order and the
// number of rules as well.
std::vector<std::string> ruleNames(const BrixPolicySnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& rule : snapshot.rules) {
        names.push_back(rule.name);
    }
    return names;
}

// A store in `folder` seeded with `count` rules named "Rule 0", "Rule 1", …: the policy it then holds; none when the
// rules could not be written.
std::optional<BrixPolicySnapshot> seedRules(const fs::path& folder, int count) {
    // Opening an empty folder first writes the four starter rules, so the policy returned holds
    // count + 4 rules: 44 for a count of 40.
    BrixStoreService seed(folder);
    std::vector<BrixRule> rules;
    for (int i = 0; i < count; ++i) {
        // Each new rule of a batch goes to the front, so the last one made here ends up first:
        // with a count of 6 the list starts with "Rule 5" and the starter rules follow "Rule 0".
        rules.push_back(makeRule("Rule " + std::to_string(i)));
    }
    // The write returns an error or nothing, so a result that tests true means failure.
    if (seed.upsertRules(rules)) {
        return std::nullopt;
    }
    return seed.currentSnapshot();
}

} // namespace

// Opening

TEST(BrixStoreService, FirstStartCreatesPrivateFolderAndWritesDefaults) {
    // The home has to exist before the store is made: the store opened without a folder below
    // works out its place from it.
    TestSupport::TemporaryHome home;
    const fs::path folder = home.dataHome() / "Harbrix";
    ASSERT_FALSE(fs::exists(folder));

    BrixStoreService store;
    EXPECT_EQ(store.baseDirectory(), folder);
    EXPECT_EQ(store.stateURL(), folder / "harbrix-policy.json");
    EXPECT_EQ(store.auditLogURL(), folder / "audit-events.jsonl");
    EXPECT_FALSE(store.openingError());
    // The folder is for its owner alone, and the policy file can be read and written by its owner
    // but not executed.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.stateURL()), 0600u);

    const BrixPolicySnapshot snapshot = store.currentSnapshot();
    // Equality with the file also shows that the snapshot in memory carries no precision the file
    // cannot hold.
    EXPECT_EQ(readPolicyFile(store.stateURL()), snapshot);
    EXPECT_EQ(ruleNames(snapshot),
              (std::vector<std::string>{"Allow System Core Services", "Allow Local LAN / Router Access (Home)",
                                        "Public Wi-Fi: Block Inbound SMB File Sharing",
                                        "Hotspot Guard: Pause Background Cloud Sync (nextcloud)"}));
    EXPECT_EQ(snapshot.rules[0].endpointScope, BrixEndpointScope::domainSuffix("debian.org"));
    EXPECT_EQ(snapshot.rules[3].processPattern, "nextcloud");
    EXPECT_EQ(snapshot.rules[1].profileID, FirewallProfile::homeProfileID);
    EXPECT_EQ(snapshot.profiles, FirewallProfile::defaultProfiles());
    EXPECT_EQ(snapshot.settings, BrixStoreService::defaultSettings());
    EXPECT_EQ(snapshot.settings.enabledPackIDs,
              (std::vector<std::string>{"pack.telemetry.adobe", "pack.telemetry.microsoft", "pack.trackers.ads",
                                        "pack.security.miners"}));

    // Pretty-printed with sorted keys; whole-second dates.
    const std::string text = readText(store.stateURL());
    // A line break and two spaces before the key show an indentation of two at the top level. The
    // two checks after it compare where the keys first occur: profiles, then rules, then settings.
    EXPECT_NE(text.find("\n  \"profiles\""), std::string::npos);
    EXPECT_LT(text.find("\"profiles\""), text.find("\"rules\""));
    EXPECT_LT(text.find("\"rules\""), text.find("\"settings\""));

    // A second opening reads the file and does not rewrite it.
    const ino_t inode = inodeOf(store.stateURL());
    BrixStoreService second;
    EXPECT_EQ(second.currentSnapshot(), readPolicyFile(store.stateURL()));
    EXPECT_EQ(inodeOf(store.stateURL()), inode);

    // Starter rules are built fresh each time.
    const auto a = BrixStoreService::defaultStarterRules();
    const auto b = BrixStoreService::defaultStarterRules();
    // Rules are matched by identifier when they are upserted, so two sets of starter rules sharing
    // identifiers would replace one another instead of standing side by side.
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NE(a[i].id, b[i].id);
    }
}

// A file that stands unchanged and does not decode: an opening that only reads reports it and leaves it alone; an
// opening that repairs keeps it aside, writes the defaults, and reports where the file went.
TEST(BrixStoreService, UndecodablePolicyIsKeptAsideThenDefaultsWritten) {
    // The damage is a function of the valid text, not a fixed string, because the cases that alter
    // one spot need a file that otherwise holds a real policy with the user's rule in it.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage; // from a valid policy text to a bad one
    };
    // The damages reach different depths of decoding: text that does not parse, JSON that parses
    // but lacks a key or holds a value the model refuses, and bytes that are no UTF-8, since 0xC3
    // announces a second byte that 0x28 cannot be.
    const Case cases[] = {
        {"not JSON", [](std::string) { return std::string("{ this is not json"); }},
        {"settings key missing",
         [](std::string text) {
             auto json = nlohmann::json::parse(text);
             json.erase("settings");
             return json.dump(2);
         }},
        {"unknown rule direction",
         [](std::string text) {
             auto json = nlohmann::json::parse(text);
             json["rules"][0]["direction"] = "sideways";
             return json.dump(2);
         }},
        {"fractional date",
         [](std::string text) {
             auto json = nlohmann::json::parse(text);
             // This is a well-formed time, but the file holds whole seconds only, so a fraction
             // counts as damage instead of being rounded away.
             json["rules"][0]["createdAt"] = "2026-03-01T10:00:00.700Z";
             return json.dump(2);
         }},
        {"invalid UTF-8", [](std::string text) { return text.insert(text.find("Allow"), "\xC3\x28"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        std::string bad;
        {
            // This store lives only as long as the block, so none is open on the folder when the
            // damaged text takes the file's place.
            BrixStoreService store(folder.path());
            ASSERT_FALSE(store.upsertRule(makeRule("My precious rule")));
            bad = c.damage(readText(store.stateURL()));
        }
        const fs::path policy = folder.path() / "harbrix-policy.json";
        ASSERT_TRUE(TestSupport::writeEarlier(policy, bad));
        // Taken after the damage is written, so the comparison below covers only what the reading
        // store does.
        const ino_t damaged = inodeOf(policy);
        {
            // The reading store has to come first: the repairing one below moves the damaged file
            // away, and nothing would be left to show that reading leaves it alone.
            BrixStoreService reader(folder.path(), BrixStoreService::Opening::reading);
            ASSERT_TRUE(reader.openingError());
            EXPECT_EQ(reader.openingError()->kind, BrixStoreError::Kind::policyUnreadable);
            EXPECT_EQ(inodeOf(policy), damaged);
            EXPECT_TRUE(corruptCopies(folder.path()).empty());
        }

        BrixStoreService store(folder.path());
        const auto copies = corruptCopies(folder.path());
        ASSERT_EQ(copies.size(), 1u);
        // The copy is compared byte for byte, because the user's own rule can be recovered only
        // from it once the defaults are in place.
        EXPECT_EQ(readText(copies[0]), bad);
        ASSERT_TRUE(store.openingError());
        EXPECT_EQ(store.openingError()->kind, BrixStoreError::Kind::policyKeptAside);
        EXPECT_EQ(store.openingError()->path, copies[0]);
        // The message has to contain the full path of the copy, or the user could not find the
        // rules that were put aside.
        EXPECT_NE(store.openingError()->turkishDescription().find(copies[0].string()), std::string::npos);
        // Only names are compared, because each set of starter rules gets new identifiers and the
        // two snapshots could never be equal as a whole.
        EXPECT_EQ(ruleNames(readPolicyFile(store.stateURL())), ruleNames(BrixStoreService::defaultSnapshot()));
        EXPECT_EQ(store.currentSnapshot(), readPolicyFile(store.stateURL()));

        // At reload the same damage leaves memory unchanged and the file where it is.
        const BrixPolicySnapshot before = store.currentSnapshot();
        // Reloading is milder than opening: even a store opened for repair makes no copy here, so
        // the count stays at the one copy from the opening above. The defaults in memory are
        // returned unchanged.
        ASSERT_TRUE(TestSupport::writeEarlier(store.stateURL(), bad));
        EXPECT_EQ(store.reloadFromDisk(), before);
        EXPECT_EQ(readText(store.stateURL()), bad);
        EXPECT_EQ(corruptCopies(folder.path()).size(), 1u);
    }
}

// Two programs

TEST(BrixStoreService, WriteMergesWhatAnotherProgramSavedInTheMeantime) {
    // Both stores load the same defaults now. From here on each one's memory falls behind whenever
    // the other writes, which is the state the merge has to cope with.
    TestSupport::TemporaryDirectory folder;
    BrixStoreService app(folder.path());
    BrixStoreService cli(folder.path());
    const JelkUUID starter = app.currentSnapshot().rules[0].id;
    // The hit exists only in the app's memory at this point, so the merge must carry it over to
    // the rules it reads from the file.
    app.recordRuleHit(starter, kTen);

    ASSERT_FALSE(cli.upsertRule(makeRule("Blocked by the command line")));
    // These settings come from the app's memory, which does not yet know the command line's rule.
    // Saving them must not put the app's older rules list back.
    BrixSettings settings = app.currentSnapshot().settings;
    settings.operationMode = FirewallOperationMode::silentDeny;
    ASSERT_FALSE(app.updateSettings(settings));

    const BrixPolicySnapshot onDisk = readPolicyFile(app.stateURL());
    EXPECT_EQ(onDisk.rules.front().name, "Blocked by the command line");
    EXPECT_EQ(onDisk.settings.operationMode, FirewallOperationMode::silentDeny);
    // The hit counted before the merge survives it, once.
    EXPECT_EQ(onDisk.rules[1].id, starter);
    // The starter rule moved from index 0 to 1 when the command line's rule went to the front. A
    // count of 0 would mean the merge dropped the hit, 2 that it was applied twice.
    EXPECT_EQ(onDisk.rules[1].hitCount, 1);
    EXPECT_EQ(app.currentSnapshot(), onDisk);

    // The command line's next write keeps the app's settings.
    ASSERT_FALSE(cli.deleteRule(onDisk.rules.front().id));
    EXPECT_EQ(readPolicyFile(app.stateURL()).settings.operationMode, FirewallOperationMode::silentDeny);

    // Field changes of the two programs to the settings both survive.
    ASSERT_FALSE(cli.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; }));
    ASSERT_FALSE(app.updateSettings([](BrixSettings& s) { s.playAlertSound = true; }));
    const BrixSettings merged = readPolicyFile(app.stateURL()).settings;
    EXPECT_EQ(merged.operationMode, FirewallOperationMode::lockdown);
    EXPECT_TRUE(merged.playAlertSound);
}

TEST(BrixStoreService, TwentyProcessesAddingOneRuleEachLeaveTwentyRules) {
    constexpr int kWriters = 20;
    // In the second round no folder exists yet, so the writers also compete to create it and to
    // write the defaults.
    for (const bool createFirst : {true, false}) {
        SCOPED_TRACE(createFirst ? "policy exists" : "fresh folder");
        TestSupport::TemporaryDirectory folder;
        const fs::path base = folder.path() / "Harbrix";
        if (createFirst) {
            // Opening is all that is needed: the store made and dropped here leaves the folder and
            // the default policy behind.
            BrixStoreService store(base);
        }
        // The pipe works as a starting gate. Nothing is ever written to it; the children wait for
        // its end, so they start close together instead of in the order they were forked.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kWriters; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child first closes its own copy of the writing end. A pipe reports its end only
            // when no process holds that side open, so a child that kept it would wait for itself
            // for ever.
            if (pid == 0) {
                ::close(gate[1]);
                char byte;
                (void)::read(gate[0], &byte, 1); // returns when the parent closes the gate
                // The store is opened only behind the gate, so opening is part of the race. A
                // store inherited from the parent would have its policy loaded before the race
                // began.
                BrixStoreService store(base);
                // The outcome travels as the exit status, because a failed expectation in a child
                // would not reach the parent's test result. Leaving through _exit keeps the child
                // from returning into the loop, where it would fork children of its own and run
                // the parent's destructors.
                const bool failed = store.openingError().has_value() ||
                                    store.upsertRule(makeRule("writer " + std::to_string(i))).has_value();
                ::_exit(failed ? 1 : 0);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        for (const pid_t pid : children) {
            int status = 0;
            // Each child is waited for by its pid, so the file is read only after the last writer
            // has ended.
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const BrixPolicySnapshot onDisk = readPolicyFile(base / "harbrix-policy.json");
        // The order of the writers is left to chance, so their names are looked up in a set rather
        // than compared as a list.
        std::set<std::string> names;
        for (const auto& rule : onDisk.rules) {
            names.insert(rule.name);
        }
        for (int i = 0; i < kWriters; ++i) {
            EXPECT_TRUE(names.count("writer " + std::to_string(i))) << i;
        }
        // 20 writers and four starter rules make 24. The size is checked beside the names because
        // the set would hide a rule stored twice or defaults written by two processes.
        EXPECT_EQ(onDisk.rules.size(), size_t(kWriters) + 4);
        // A copy kept aside would mean that one process took another's unfinished file for a
        // damaged one.
        EXPECT_TRUE(corruptCopies(base).empty());
    }
}

TEST(BrixStoreService, ChangesThatKeepTheRulesWriteWhatEncodingTheWholePolicyWrites) {
    TestSupport::TemporaryDirectory folder;
    ASSERT_TRUE(seedRules(folder.path(), 60));
    BrixStoreService store(folder.path());
    // This is "Rule 59", the last of the seeded batch and so the first of the list.
    const JelkUUID first = store.currentSnapshot().rules.front().id;
    FirewallProfile custom = store.currentSnapshot().profiles.front();
    custom.id = JelkUUID::random();
    custom.name = "Library";
    // The copy comes from a built-in profile, and built-in profiles survive deletion, so the flag
    // has to go or the case that removes the profile would remove nothing.
    custom.isBuiltIn = false;
    // The cases run on one store and build on each other: the profile removed is the one added
    // just before, and the checks after the loop look at what the last two cases left.
    struct Case {
        const char* name;
        std::function<BrixStoreWriteResult()> change;
    };
    const Case cases[] = {
        {"mode",
         [&] {
             return store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentDeny; });
         }},
        {"profile added", [&] { return store.upsertProfile(custom); }},
        {"profile removed", [&] { return store.deleteProfile(custom.id); }},
        {"mode after a counted hit",
         [&] {
             // The mode change alone leaves the rules as they were, but the counted hit has
             // altered one of them, so text of the rules kept from an earlier write would no
             // longer be right.
             store.recordRuleHit(first, kTen);
             return store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::alert; });
         }},
        {"rule added, then mode",
         [&] {
             // The explicit result type gives both returns of the lambda the same type, which its
             // deduced return type requires. An error here ends the case before the mode is
             // changed.
             if (auto error = store.upsertRule(makeRule("Added"))) {
                 return BrixStoreWriteResult(error);
             }
             return store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.change());
        // Comparing the text, not the decoded policy, also catches differences in layout, such as
        // a comma or an indentation at the seam between kept and new parts.
        EXPECT_EQ(readText(store.stateURL()), BrixPolicyFile::encode(store.currentSnapshot()));
        EXPECT_EQ(BrixStoreService(folder.path()).currentSnapshot(), store.currentSnapshot());
    }
    // The added rule pushed the counted one from index 0 to 1, and its single hit must have
    // survived the later writes.
    EXPECT_EQ(store.currentSnapshot().rules.front().name, "Added");
    EXPECT_EQ(store.currentSnapshot().rules[1].hitCount, 1);
}

TEST(BrixStoreService, RulesOnlyCountedAtOpeningAreReadWhenAnOperationNeedsThem) {
    TestSupport::TemporaryDirectory folder;
    const std::optional<BrixPolicySnapshot> seed = seedRules(folder.path(), 40);
    ASSERT_TRUE(seed);
    const BrixPolicySnapshot& seeded = *seed;
    // Kept so that every case can start from the same file, whatever the case before it wrote.
    const std::string written = readText(folder.path() / "harbrix-policy.json");
    using Counted = BrixStoreService::RulesAtOpening;
    struct Case {
        const char* name;
        // What the operation leaves, as a store that reads every rule sees it; `store` was opened counting.
        std::function<BrixPolicySnapshot(BrixStoreService& store)> operation;
    };
    const Case cases[] = {
        {"mode changed, rules never read",
         [&](BrixStoreService& store) {
             EXPECT_FALSE(
                 store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; }));
             // 99 is neither the expected 0 nor the real 44, so the check fails if the function
             // passed to read is never run.
             std::size_t shown = 99;
             store.read([&](const BrixPolicySnapshot& snapshot) { shown = snapshot.rules.size(); });
             EXPECT_EQ(shown, 0u);
             // Although the store shows no rules, the expected policy has every one of them: a
             // list left unread must not be written back as an empty one.
             BrixPolicySnapshot expected = seeded;
             expected.settings.operationMode = FirewallOperationMode::lockdown;
             return expected;
         }},
        {"rule added",
         [&](BrixStoreService& store) {
             // The new rule goes in front of the others, so the store has to fetch the rules it
             // had only counted before it can write the list.
             const BrixRule added = makeRule("Added");
             EXPECT_FALSE(store.upsertRule(added));
             BrixPolicySnapshot expected = seeded;
             expected.rules.insert(expected.rules.begin(), added);
             return expected;
         }},
        {"hit counted, then mode changed",
         [&](BrixStoreService& store) {
             // The hit arrives for a rule the store has not read yet. It must neither be lost nor
             // land on another rule, so the identifier is taken from the seeding store.
             store.recordRuleHit(seeded.rules[3].id, kTen);
             EXPECT_FALSE(
                 store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentAllow; }));
             BrixPolicySnapshot expected = seeded;
             expected.rules[3].hitCount = 1;
             expected.rules[3].lastMatchedAt = kTen;
             expected.settings.operationMode = FirewallOperationMode::silentAllow;
             return expected;
         }},
        {"a copy asked for",
         [&](BrixStoreService& store) {
             EXPECT_EQ(store.currentSnapshot(), seeded);
             return seeded;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(JelkFileIO::writeAtomically(folder.path() / "harbrix-policy.json", written) == std::error_code());
        // The file is sound, so the repairing mode has nothing to do here; what differs from an
        // ordinary opening is that the rules are only counted.
        BrixStoreService store(folder.path(), BrixStoreService::Opening::repairing, Counted::countedOnly);
        // The number is known before any rule is read: 44, from 40 seeded rules and four starter
        // rules.
        EXPECT_EQ(store.ruleCount(), seeded.rules.size());
        const BrixPolicySnapshot expected = c.operation(store);
        EXPECT_EQ(store.ruleCount(), expected.rules.size());
        // A store opened in the ordinary way reads every rule, so it shows what truly reached the
        // file, independent of what the counting store kept in memory.
        EXPECT_EQ(BrixStoreService(folder.path()).currentSnapshot(), expected);
    }

    // A file in another layout than the written one is read whole, rules and all.
    ASSERT_TRUE(JelkFileIO::writeAtomically(folder.path() / "harbrix-policy.json", nlohmann::json(seeded).dump()) ==
                std::error_code());
    // The file now holds the same policy on a single line. Counting relies on the written layout,
    // so the store falls back to reading the rules, and read shows all 44 instead of none.
    BrixStoreService compact(folder.path(), BrixStoreService::Opening::repairing, Counted::countedOnly);
    std::size_t shown = 0;
    compact.read([&](const BrixPolicySnapshot& snapshot) { shown = snapshot.rules.size(); });
    EXPECT_EQ(shown, seeded.rules.size());
    EXPECT_EQ(compact.ruleCount(), seeded.rules.size());
}

// A store that leaves the rules unread at opening checks them while its first write syncs: a sound file gets the
// change, a damaged one is dealt with as opening deals with it, and no rule of the file or of another program's
// write in the meantime is lost.
TEST(BrixStoreService, RulesCheckedWhenWrittenReplaceTheFileOnlyWhenSound) {
    TestSupport::TemporaryDirectory folder;
    const fs::path policy = folder.path() / "harbrix-policy.json";
    const std::optional<BrixPolicySnapshot> seed = seedRules(folder.path(), 40);
    ASSERT_TRUE(seed);
    const BrixPolicySnapshot& seeded = *seed;
    const std::string written = readText(policy);
    // The last rule's action made one the model does not know: the layout stays the written one.
    std::string damaged = written;
    // The search text ends with the quote that opens the value, so the insertion lands inside the
    // string and the file remains valid JSON. Searching from the end picks the last rule, which a
    // check that stops early would miss.
    const std::string action = "\"action\": \"";
    damaged.insert(damaged.rfind(action) + action.size(), "bogus");
    // Confirms that a full decode refuses the text. Otherwise the damaged cases would be testing a
    // sound file.
    ASSERT_FALSE(BrixPolicyFile::decode(damaged).snapshot);
    const auto toLockdown = [](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; };
    BrixPolicySnapshot lockedDown = seeded;
    lockedDown.settings.operationMode = FirewallOperationMode::lockdown;

    using Opening = BrixStoreService::Opening;
    struct Case {
        const char* name;
        // A reference to one of the two texts above, which outlive the table.
        const std::string& text;
        Opening opening;
        // Run between opening and the write, as another program would.
        std::function<void()> meanwhile;
        // The write; what it must return (none, or the kind of error).
        std::function<BrixStoreWriteResult(BrixStoreService&)> write;
        // Empty when the write must succeed. When it is set, both the write's result and the
        // store's opening error must have this kind.
        std::optional<BrixStoreError::Kind> failure;
        // What the folder holds afterwards: the policy's text, and the copies kept aside.
        std::function<std::string()> expectedText;
        std::size_t keptAside;
    };
    // Made once, outside the cases, so that the rule written and the rule in the expected policy
    // share one identifier and the texts can be equal.
    const BrixRule added = makeRule("Added");
    const BrixRule byAnother = makeRule("By another program");
    // An empty meanwhile means that nothing happens between opening and writing. An empty
    // expectedText goes with a copy kept aside: the file then holds defaults with fresh
    // identifiers, whose exact text cannot be foretold, so the loop checks their mode and number
    // instead.
    const Case cases[] = {
        {"sound, mode changed",
         written,
         Opening::repairing,
         {},
         [&](BrixStoreService& store) { return store.updateSettings(toLockdown); },
         std::nullopt,
         [&] { return BrixPolicyFile::encode(lockedDown); },
         0},
        {"sound, rule added (the rules are read first)",
         written,
         Opening::repairing,
         {},
         [&](BrixStoreService& store) { return store.upsertRule(added); },
         std::nullopt,
         [&] {
             BrixPolicySnapshot expected = seeded;
             expected.rules.insert(expected.rules.begin(), added);
             return BrixPolicyFile::encode(expected);
         },
         0},
        {"sound, another program added a rule meanwhile", written, Opening::repairing,
         [&] { ASSERT_FALSE(BrixStoreService(folder.path()).upsertRule(byAnother)); },
         [&](BrixStoreService& store) { return store.updateSettings(toLockdown); }, std::nullopt,
         [&] {
             // Both changes must be there: the other program's rule at the front and the mode set
             // by this store, which had opened the file before that rule existed.
             BrixPolicySnapshot expected = lockedDown;
             expected.rules.insert(expected.rules.begin(), byAnother);
             return BrixPolicyFile::encode(expected);
         },
         0},
        {"damaged, repairing: kept aside, defaults written, change not made",
         damaged,
         Opening::repairing,
         {},
         [&](BrixStoreService& store) { return store.updateSettings(toLockdown); },
         BrixStoreError::Kind::policyKeptAside,
         {},
         1},
        {"damaged, reading: left as it is",
         damaged,
         Opening::reading,
         {},
         [&](BrixStoreService& store) { return store.updateSettings(toLockdown); },
         BrixStoreError::Kind::policyUnreadable,
         [&] { return damaged; },
         0},
        {"damaged, rule added",
         damaged,
         Opening::repairing,
         {},
         [&](BrixStoreService& store) { return store.upsertRule(added); },
         BrixStoreError::Kind::policyKeptAside,
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so a copy left by an earlier case would be counted against
        // this one.
        for (const auto& copy : corruptCopies(folder.path())) {
            fs::remove(copy);
        }
        ASSERT_TRUE(TestSupport::writeEarlier(policy, c.text));
        BrixStoreService store(folder.path(), c.opening, BrixStoreService::RulesAtOpening::checkedWhenWritten);
        // Holds for the damaged text as well: in this mode opening does not look into the rules,
        // and the fault shows only at the first write.
        ASSERT_FALSE(store.openingError());
        // Calling an empty std::function throws, so the cases without another program skip the
        // call.
        if (c.meanwhile) {
            c.meanwhile();
        }
        const BrixStoreWriteResult result = c.write(store);
        // Has to stop the test on a mismatch, since the lines below read the error through the
        // result and would otherwise read an empty one.
        ASSERT_EQ(result.has_value(), c.failure.has_value()) << (result ? result->englishDescription() : "");
        if (c.failure) {
            EXPECT_EQ(result->kind, *c.failure);
            // The write records the fault where opening would have put it, so a caller that asks
            // for the opening error later still learns of it.
            ASSERT_TRUE(store.openingError());
            EXPECT_EQ(store.openingError()->kind, *c.failure);
        }
        const auto copies = corruptCopies(folder.path());
        ASSERT_EQ(copies.size(), c.keptAside);
        if (c.keptAside > 0) {
            EXPECT_EQ(readText(copies[0]), damaged);
            // The defaults, without the change.
            const BrixPolicySnapshot now = BrixStoreService(folder.path()).currentSnapshot();
            // Alert is the mode of the defaults. Lockdown would mean that the refused change had
            // slipped into the policy written in place of the damaged one.
            EXPECT_EQ(now.settings.operationMode, FirewallOperationMode::alert);
            EXPECT_EQ(now.rules.size(), BrixStoreService::defaultStarterRules().size());
        } else {
            EXPECT_EQ(readText(policy), c.expectedText());
        }
    }
}

// A reader (the studio) holds the store's rules as one shared list; the store goes on changing its policy, and what
// it writes and shows is what a store that never lent its rules writes and shows, while the reader's list stays as
// it was lent.
TEST(BrixStoreService, RulesLentToAReaderStayAsLentWhileTheStoreChangesItsOwn) {
    TestSupport::TemporaryDirectory folder;
    // Six seeded rules and four starter rules make ten: enough to change one in the middle and
    // leave neighbours to compare.
    const std::optional<BrixPolicySnapshot> seed = seedRules(folder.path(), 6);
    ASSERT_TRUE(seed);
    const BrixPolicySnapshot& seeded = *seed;
    const std::string written = readText(folder.path() / "harbrix-policy.json");
    struct Case {
        const char* name;
        // What the store holds afterwards, in memory and in its file.
        std::function<BrixPolicySnapshot(BrixStoreService& store, BrixSharedRules& lent)> operation;
    };
    const Case cases[] = {
        {"mode changed",
         [&](BrixStoreService& store, BrixSharedRules&) {
             EXPECT_FALSE(
                 store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::lockdown; }));
             BrixPolicySnapshot expected = seeded;
             expected.settings.operationMode = FirewallOperationMode::lockdown;
             return expected;
         }},
        {"rule added",
         [&](BrixStoreService& store, BrixSharedRules&) {
             const BrixRule added = makeRule("Added");
             EXPECT_FALSE(store.upsertRule(added));
             BrixPolicySnapshot expected = seeded;
             expected.rules.insert(expected.rules.begin(), added);
             return expected;
         }},
        {"hits counted late in a second, rules lent again, then mode changed",
         [&](BrixStoreService& store, BrixSharedRules&) {
             // The same identifier twice stands for two hits in one call. They come back as a
             // single entry with the new total, 2, and the time as given, fraction included.
             const JelkUUID ids[] = {seeded.rules[2].id, seeded.rules[2].id};
             const std::vector<BrixRuleHitCount> counts = store.recordRuleHits(ids, kTen + 900ms);
             EXPECT_EQ(counts, (std::vector<BrixRuleHitCount>{{seeded.rules[2].id, 2, kTen + 900ms}}));
             // Lent again with hits not yet saved: the write has to put every rule in the file.
             const BrixSharedRules again = store.sharedRules();
             // The new list shows the hits at once, while the list lent before the operation must
             // still show none; the loop checks that one afterwards.
             EXPECT_EQ((*again)[2].hitCount, 2);
             EXPECT_FALSE(
                 store.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentAllow; }));
             BrixPolicySnapshot expected = seeded;
             expected.rules[2].hitCount = 2;
             expected.rules[2].lastMatchedAt = kTen; // saved to the second, in memory as in the file
             expected.settings.operationMode = FirewallOperationMode::silentAllow;
             return expected;
         }},
        {"whole policy read",
         [&](BrixStoreService& store, BrixSharedRules&) {
             std::size_t shown = 0;
             store.read([&](const BrixPolicySnapshot& snapshot) { shown = snapshot.rules.size(); });
             EXPECT_EQ(shown, seeded.rules.size());
             return seeded;
         }},
        {"another program's rule reloaded",
         [&](BrixStoreService& store, BrixSharedRules&) {
             BrixStoreService other(folder.path());
             const BrixRule added = makeRule("Added elsewhere");
             EXPECT_FALSE(other.upsertRule(added));
             const auto reload = store.reloadChangesFromDisk();
             // The reload says that the rules changed, which tells a holder of the old list to ask
             // for a new one: the old list does not follow by itself.
             EXPECT_TRUE(reload && reload->rulesChanged);
             BrixPolicySnapshot expected = seeded;
             expected.rules.insert(expected.rules.begin(), added);
             EXPECT_EQ(*store.sharedRules(), expected.rules);
             return expected;
         }},
        {"list given up, then a rule deleted",
         [&](BrixStoreService& store, BrixSharedRules& lent) {
             // The list is passed by reference so that this case can give it up before the store
             // changes its rules. The loop then skips its check of the lent list.
             lent.reset();
             EXPECT_FALSE(store.deleteRule(seeded.rules[1].id));
             BrixPolicySnapshot expected = seeded;
             expected.rules.erase(expected.rules.begin() + 1);
             return expected;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(JelkFileIO::writeAtomically(folder.path() / "harbrix-policy.json", written) == std::error_code());
        BrixStoreService store(folder.path());
        // Borrowed before the operation and held through it, so a store that changed its rules in
        // place would alter this list too and fail the comparison below.
        BrixSharedRules lent = store.sharedRules();
        ASSERT_TRUE(lent);
        EXPECT_EQ(*lent, seeded.rules);
        EXPECT_EQ(store.sharedRules(), lent); // the same list while nothing changed
        EXPECT_EQ(store.currentSnapshot(), seeded);
        EXPECT_EQ(store.ruleCount(), seeded.rules.size());

        const BrixPolicySnapshot expected = c.operation(store, lent);
        if (lent) {
            EXPECT_EQ(*lent, seeded.rules);
        }
        // The same expected policy is compared with the copy, the count, a newly lent list and the
        // file, since the store could get one of them right and another wrong.
        EXPECT_EQ(store.currentSnapshot(), expected);
        EXPECT_EQ(store.ruleCount(), expected.rules.size());
        EXPECT_EQ(*store.sharedRules(), expected.rules);
        EXPECT_EQ(BrixStoreService(folder.path()).currentSnapshot(), expected);
    }

    // Rules only counted, or left unread, at opening are read for the list.
    ASSERT_TRUE(JelkFileIO::writeAtomically(folder.path() / "harbrix-policy.json", written) == std::error_code());
    BrixStoreService counting(folder.path(), BrixStoreService::Opening::repairing,
                              BrixStoreService::RulesAtOpening::countedOnly);
    // Such a store shows no rules through read, but a lent list has to be complete, so asking for
    // it makes the store fetch them.
    EXPECT_EQ(*counting.sharedRules(), seeded.rules);
    BrixStoreService checking(folder.path(), BrixStoreService::Opening::repairing,
                              BrixStoreService::RulesAtOpening::checkedWhenWritten);
    EXPECT_EQ(*checking.sharedRules(), seeded.rules);
}

TEST(BrixStoreService, ReloadKeepsTheRulesOnlyWhileTheFileHoldsTheirVeryBytes) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService app(folder.path());
    BrixStoreService cli(folder.path());
    // Each rule of the batch goes to the front, so the list now runs "Rule C", "Rule B", "Rule A"
    // and then the starter rules.
    ASSERT_FALSE(cli.upsertRules(std::vector<BrixRule>{makeRule("Rule A"), makeRule("Rule B"), makeRule("Rule C")}));
    // The app opened before that batch was saved, so it has to reload before it can count a hit on
    // one of those rules.
    ASSERT_TRUE(app.reloadChangesFromDisk().has_value());
    const JelkUUID counted = app.currentSnapshot().rules.front().id;
    app.recordRuleHit(counted, kTen);

    // A change of the mode leaves the rules list's bytes as they were: the app keeps its rules, hit included.
    ASSERT_FALSE(cli.updateSettings([](BrixSettings& s) { s.operationMode = FirewallOperationMode::silentDeny; }));
    auto reload = app.reloadChangesFromDisk();
    ASSERT_TRUE(reload.has_value());
    EXPECT_FALSE(reload->rulesChanged);
    // The list is empty because the rules were not read again, not because the policy has none. A
    // caller must look at rulesChanged before using it.
    EXPECT_TRUE(reload->snapshot.rules.empty());
    EXPECT_EQ(reload->snapshot.settings.operationMode, FirewallOperationMode::silentDeny);
    EXPECT_EQ(app.currentSnapshot().settings.operationMode, FirewallOperationMode::silentDeny);
    EXPECT_EQ(ruleNames(app.currentSnapshot()), ruleNames(cli.currentSnapshot()));
    // The hit had not been saved when the reload took place. Only the app's memory knew of it, so
    // replacing the rules would have lost it.
    EXPECT_EQ(app.currentSnapshot().rules.front().hitCount, 1);
    EXPECT_FALSE(app.reloadChangesFromDisk().has_value()); // nothing changed since

    // A rule renamed to a name of the same length: a list as long as before, with other bytes.
    BrixRule renamed = cli.currentSnapshot().rules[1];
    // Index 1 is "Rule B", and the new name also has six letters. A check by length or by number
    // of rules would overlook the change.
    renamed.name = "Rule Z";
    ASSERT_FALSE(cli.upsertRule(renamed));
    reload = app.reloadChangesFromDisk();
    ASSERT_TRUE(reload.has_value());
    EXPECT_TRUE(reload->rulesChanged);
    EXPECT_EQ(ruleNames(reload->snapshot), ruleNames(cli.currentSnapshot()));
    EXPECT_EQ(ruleNames(app.currentSnapshot()), ruleNames(cli.currentSnapshot()));
    EXPECT_EQ(app.currentSnapshot().rules[1].name, "Rule Z");
    EXPECT_EQ(app.currentSnapshot().rules.front().hitCount, 1); // counted once, not once per reload

    // A file written in place by an editor (same inode, other bytes) is read whole.
    BrixPolicySnapshot edited = app.currentSnapshot();
    edited.rules[2].name = "Rule Y";
    edited.settings.operationMode = FirewallOperationMode::alert;
    {
        // Opening with trunc empties the existing file and keeps its inode, unlike a save by the
        // store, so the inode alone cannot reveal this change. The block closes the stream, and
        // the text is complete in the file before the reload.
        std::ofstream out(app.stateURL(), std::ios::binary | std::ios::trunc);
        out << BrixPolicyFile::encode(edited);
    }
    reload = app.reloadChangesFromDisk();
    ASSERT_TRUE(reload.has_value());
    EXPECT_TRUE(reload->rulesChanged);
    EXPECT_EQ(app.currentSnapshot().rules[2].name, "Rule Y");
    EXPECT_EQ(app.currentSnapshot().settings.operationMode, FirewallOperationMode::alert);
}

// Failures

TEST(BrixStoreService, FailedWritesAreReportedAndMemoryKeepsTheChange) {
    // A folder whose path runs through a regular file can never be created, even by root.
    {
        TestSupport::TemporaryDirectory folder;
        std::ofstream(folder.path() / "blocker") << "x";
        BrixStoreService store(folder.path() / "blocker" / "Harbrix");
        ASSERT_TRUE(store.openingError());
        EXPECT_EQ(store.openingError()->kind, BrixStoreError::Kind::directoryUnavailable);
        // The store remains usable without a folder: it starts from the four starter rules in
        // memory.
        EXPECT_EQ(store.currentSnapshot().rules.size(), 4u);

        const BrixRule rule = makeRule("Kept in memory");
        const auto error = store.upsertRule(rule);
        ASSERT_TRUE(error);
        // The system's own code is passed on: a part of the path is a regular file, which gives
        // "not a directory" and not a lack of permission.
        EXPECT_EQ(error->systemError, std::errc::not_a_directory);
        EXPECT_NE(error->englishDescription().find("blocker"), std::string::npos);
        EXPECT_FALSE(error->turkishDescription().empty());
        EXPECT_EQ(store.currentSnapshot().rules.front(), rule);
        // The audit log lies in the same folder, so appending to it has to report an error too.
        EXPECT_TRUE(store.appendAuditEvent(FirewallAuditEvent{}));
    }
    // The folder disappears under an open store and a file takes its place.
    {
        TestSupport::TemporaryDirectory folder;
        const fs::path base = folder.path() / "Harbrix";
        BrixStoreService store(base);
        fs::remove_all(base);
        std::ofstream(base) << "not a folder";
        // The settings are the ones the store already has, and the identifier on the next line
        // matches no rule. Both calls still try to write, and so both must report the failure.
        EXPECT_TRUE(store.updateSettings(store.currentSnapshot().settings));
        EXPECT_TRUE(store.deleteRule(JelkUUID::random()));
        // The store must not clear the obstacle to make room for its folder: the file in its place
        // keeps its content.
        EXPECT_EQ(readText(base), "not a folder");
    }
    // A read-only folder: the lock file exists from the first write, the policy cannot be replaced.
    {
        if (::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] read-only folder sub-case: root ignores folder permissions\n";
        } else {
            TestSupport::TemporaryDirectory folder;
            BrixStoreService store(folder.path());
            const std::string before = readText(store.stateURL());
            // Mode 0500 allows listing and entering the folder but not creating or renaming in it,
            // and putting a new policy file in place needs that.
            ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
            // The permissions are given back right after this call, before any check can leave the
            // block, because the temporary folder could not be emptied without them.
            const auto error = store.upsertRule(makeRule("Cannot be saved"));
            ::chmod(folder.path().c_str(), 0700);
            ASSERT_TRUE(error);
            // The kind shows that the failure came at writing the policy. The folder itself
            // exists, so directoryUnavailable would mislead the user.
            EXPECT_EQ(error->kind, BrixStoreError::Kind::policyWriteFailed);
            EXPECT_EQ(readText(store.stateURL()), before);
        }
    }
}

// Rule, profile and settings operations

TEST(BrixStoreService, RuleOperationsKeepOrderAndWriteWhenTheySay) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());

    BrixRule added = makeRule("New");
    ASSERT_FALSE(store.upsertRule(added));
    EXPECT_EQ(store.currentSnapshot().rules.front().id, added.id);

    // With the new rule in front, index 3 holds the third starter rule. Its identifier is kept, so
    // the upsert replaces it where it stands and the number stays at 5.
    BrixRule third = store.currentSnapshot().rules[3];
    third.name = "Renamed in place";
    ASSERT_FALSE(store.upsertRule(third));
    EXPECT_EQ(store.currentSnapshot().rules[3].name, "Renamed in place");
    EXPECT_EQ(store.currentSnapshot().rules.size(), 5u);

    // A hit stays in memory until the next write of any kind.
    store.recordRuleHit(added.id, kTen + 5s);
    EXPECT_EQ(store.currentSnapshot().rules.front().hitCount, 1);
    EXPECT_EQ(store.currentSnapshot().rules.front().lastMatchedAt, kTen + 5s);
    EXPECT_EQ(readPolicyFile(store.stateURL()).rules.front().hitCount, 0);

    // Deleting an unknown id still writes (and takes the hit with it).
    const ino_t before = inodeOf(store.stateURL());
    ASSERT_FALSE(store.deleteRule(JelkUUID::random()));
    EXPECT_NE(inodeOf(store.stateURL()), before);
    EXPECT_EQ(readPolicyFile(store.stateURL()).rules.front().hitCount, 1);

    ASSERT_FALSE(store.deleteRule(added.id));
    EXPECT_EQ(store.currentSnapshot().rules.size(), 4u);
    EXPECT_EQ(readPolicyFile(store.stateURL()), store.currentSnapshot());
}

// A caller edits a copy of a rule taken before the store counted its latest hits (the studio switches a rule off
// while hits are still on their way): the replacement keeps the store's count and match time, whichever way it
// is upserted, and the next hit counts on from there.
TEST(BrixStoreService, UpsertingAStaleCopyNeverLowersTheHitCount) {
    struct Case {
        const char* name;
        std::function<BrixStoreWriteResult(BrixStoreService&, const BrixRule&)> upsert;
    };
    // The three forms of upsert are tried with the edited rule alone, last and first in the batch,
    // so keeping the count cannot depend on its position.
    const Case cases[] = {
        {"one rule", [](BrixStoreService& store, const BrixRule& rule) { return store.upsertRule(rule); }},
        {"a batch",
         [](BrixStoreService& store, const BrixRule& rule) {
             const std::vector<BrixRule> batch{makeRule("Imported"), rule};
             return store.upsertRules(std::span<const BrixRule>(batch));
         }},
        {"a batch handed over",
         [](BrixStoreService& store, const BrixRule& rule) {
             return store.upsertRules(std::vector<BrixRule>{rule, makeRule("Imported")});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        BrixStoreService store(folder.path());
        BrixRule rule = makeRule("Counted");
        // A rule that is new to the store brings its own count along. The three hits below raise
        // it from 2 to 5.
        rule.hitCount = 2;
        rule.lastMatchedAt = kTen;
        ASSERT_FALSE(store.upsertRule(rule));
        const BrixRule stale = store.currentSnapshot().rules.front();
        // Three times the same identifier, which counts as three hits.
        const std::vector<JelkUUID> hits(3, rule.id);
        store.recordRuleHits(hits, kTen + 30s);

        BrixRule toggled = stale;
        toggled.isEnabled = !stale.isEnabled;
        // The count and time are cleared altogether, so the copy is even further behind than the
        // stale one. The larger count, 5, and its match time must win over both.
        toggled.hitCount = 0;
        toggled.lastMatchedAt.reset();
        ASSERT_FALSE(c.upsert(store, toggled));
        // The rule is found by identifier because an imported rule may stand in front of it,
        // depending on the case.
        const auto stored = [&](const BrixPolicySnapshot& snapshot) {
            return *std::find_if(snapshot.rules.begin(), snapshot.rules.end(),
                                 [&](const BrixRule& r) { return r.id == rule.id; });
        };
        for (const BrixRule& now : {stored(store.currentSnapshot()), stored(readPolicyFile(store.stateURL()))}) {
            EXPECT_EQ(now.isEnabled, toggled.isEnabled);
            EXPECT_EQ(now.hitCount, 5);
            EXPECT_EQ(now.lastMatchedAt, kTen + 30s);
        }
        // The store's 5 goes on to 6. Had the upsert taken over the copy's 0, the result would be
        // 1.
        EXPECT_EQ(store.recordRuleHits(std::vector<JelkUUID>{rule.id}, kTen + 40s).front().hitCount, 6);
    }
}

TEST(BrixStoreService, UpsertingManyRulesIsOneUpsertAfterAnotherInOneWrite) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    BrixStoreService other(folder.path());
    const std::vector<std::string> starters = ruleNames(store.currentSnapshot());

    // Another program adds a rule first: the batch merges into what it saved.
    ASSERT_FALSE(other.upsertRule(makeRule("From the command line")));

    BrixRule first = makeRule("First");
    BrixRule second = makeRule("Second");
    BrixRule starter = store.currentSnapshot().rules[1];
    starter.name = "Starter renamed";
    BrixRule firstAgain = first;
    firstAgain.name = "First, replaced within the batch";
    // The batch mixes the kinds of upsert: a new rule, a change to a stored one, another new rule,
    // and a second version of the first with the same identifier.
    const std::vector<BrixRule> batch{first, starter, second, firstAgain};
    ASSERT_FALSE(store.upsertRules(batch));

    // Traced one by one: "First" goes to the front, the starter rule changes in place, "Second"
    // goes to the front, and the second version of "First" replaces it at index 1. The command
    // line's rule is then at index 2 and the starter rules begin at 3, so the renamed one is at
    // index 4.
    std::vector<std::string> expected{"Second", "First, replaced within the batch", "From the command line"};
    expected.insert(expected.end(), starters.begin(), starters.end());
    expected[4] = "Starter renamed";
    EXPECT_EQ(ruleNames(store.currentSnapshot()), expected);
    EXPECT_EQ(readPolicyFile(store.stateURL()), store.currentSnapshot());

    // The same batch one rule at a time gives the same policy.
    TestSupport::TemporaryDirectory otherFolder;
    BrixStoreService oneByOne(otherFolder.path());
    ASSERT_FALSE(oneByOne.upsertRule(makeRule("From the command line")));
    // The second folder has starter rules with identifiers of its own, so the change is pointed at
    // the same rule there: index 1 of the starter rules, now 2 behind the command line's rule.
    starter.id = oneByOne.currentSnapshot().rules[2].id;
    for (const BrixRule& rule : {first, starter, second, firstAgain}) {
        ASSERT_FALSE(oneByOne.upsertRule(rule));
    }
    EXPECT_EQ(ruleNames(oneByOne.currentSnapshot()), expected);
}

// The batch is matched by sorted identifiers: a stored rule named twice, new rules named twice and rules between
// them still come out as upserting them one by one would.
TEST(BrixStoreService, UpsertingManyRulesKeepsTheLastRuleOfEachIdentifier) {
    TestSupport::TemporaryDirectory folder;
    TestSupport::TemporaryDirectory otherFolder;
    BrixStoreService store(folder.path());
    BrixStoreService oneByOne(otherFolder.path());
    // Copies the first store's policy, identifiers included, so that the batch finds the same
    // stored rule in both and whole rules can be compared at the end.
    ASSERT_FALSE(oneByOne.saveSnapshot(store.currentSnapshot()));

    std::vector<BrixRule> batch;
    for (int i = 0; i < 40; ++i) {
        batch.push_back(makeRule("New " + std::to_string(i)));
    }
    const auto renamed = [](BrixRule rule, std::string name) {
        rule.name = std::move(name);
        return rule;
    };
    const BrixRule stored = store.currentSnapshot().rules.back();
    // The stored rule now appears at index 3 and again behind the new rules, with different names.
    // The later one has to win.
    batch.insert(batch.begin() + 3, renamed(stored, "Stored, first change"));
    batch.push_back(renamed(stored, "Stored, last change"));
    // The insertion at index 3 moved the later rules up by one, so batch[20] is "New 19". Its
    // renamed twin is placed before it at index 10, and so the rule must end up as "New 19" again.
    batch.insert(batch.begin() + 10, renamed(batch[20], "New again, earlier place"));
    // batch[5] is "New 4". This twin comes last in the batch and its name stays, but the rule
    // keeps the place that its first appearance gave it.
    batch.push_back(renamed(batch[5], "New again, last"));

    // The form that takes the rules over must hand over exactly the rules the copying form copies.
    TestSupport::TemporaryDirectory takenFolder;
    BrixStoreService taken(takenFolder.path());
    ASSERT_FALSE(taken.saveSnapshot(store.currentSnapshot()));
    // Hands over a temporary copy, because the batch itself is still needed by the two calls
    // below.
    ASSERT_FALSE(taken.upsertRules(std::vector<BrixRule>(batch)));

    ASSERT_FALSE(store.upsertRules(batch));
    for (const BrixRule& rule : batch) {
        ASSERT_FALSE(oneByOne.upsertRule(rule));
    }
    EXPECT_EQ(ruleNames(store.currentSnapshot()), ruleNames(oneByOne.currentSnapshot()));
    EXPECT_EQ(store.currentSnapshot().rules, oneByOne.currentSnapshot().rules);
    EXPECT_EQ(taken.currentSnapshot().rules, oneByOne.currentSnapshot().rules);
    // The stored rule was the last of the list and is still there: repeated changes within a batch
    // do not move it.
    EXPECT_EQ(store.currentSnapshot().rules.back().name, "Stored, last change");
}

TEST(BrixStoreService, PruneRemovesExpiredRulesAndSessionRulesAtTermination) {
    struct Case {
        const char* name;
        BrixRuleLifetime lifetime;
        std::optional<jelk::TimePoint> expiresAt;
        bool onTermination;
        bool removed;
    };
    // Session lifetimes end only at termination, and a rule with an expiry goes as soon as the
    // time is reached: at exactly kTen it is removed, one second before its end it stays, even
    // when quitting.
    const Case cases[] = {
        {"forever, running", BrixRuleLifetime::forever(), std::nullopt, false, false},
        {"forever, quitting", BrixRuleLifetime::forever(), std::nullopt, true, false},
        {"until quit, running", BrixRuleLifetime::untilQuit(), std::nullopt, false, false},
        {"until quit, quitting", BrixRuleLifetime::untilQuit(), std::nullopt, true, true},
        {"once, quitting", BrixRuleLifetime::once(), std::nullopt, true, true},
        {"minutes, expires now", BrixRuleLifetime::minutes(15), kTen, false, true},
        {"minutes, expires later", BrixRuleLifetime::minutes(15), kTen + 1s, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryDirectory folder;
        BrixStoreService store(folder.path());
        BrixRule rule = makeRule(c.name);
        rule.lifetime = c.lifetime;
        rule.expiresAt = c.expiresAt;
        ASSERT_FALSE(store.upsertRule(rule));
        // Taken after the rule was saved, so that only the pruning can change it.
        const ino_t before = inodeOf(store.stateURL());

        // The time is passed in, so the boundary cases do not depend on the clock of the machine.
        ASSERT_FALSE(store.pruneSessionAndExpiredRules(c.onTermination, kTen));
        // A new rule goes to the front, so it is gone exactly when the first rule has another
        // identifier.
        const bool present = store.currentSnapshot().rules.front().id == rule.id;
        EXPECT_EQ(!present, c.removed);
        // The file is rewritten exactly when a rule went away.
        EXPECT_EQ(inodeOf(store.stateURL()) != before, c.removed);
        EXPECT_EQ(readPolicyFile(store.stateURL()), store.currentSnapshot());
    }
}

TEST(BrixStoreService, EffectiveRulesAreUnexpiredUserRulesThenEnabledPackRules) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    BrixRule disabled = makeRule("Disabled");
    disabled.isEnabled = false;
    BrixRule expiring = makeRule("Expires at ten");
    expiring.expiresAt = kTen;
    BrixRule later = makeRule("Expires later");
    later.expiresAt = kTen + 1s;
    for (const auto& rule : {disabled, expiring, later}) {
        ASSERT_FALSE(store.upsertRule(rule));
    }
    const auto rules = store.effectiveRules(kTen);
    const auto packRules = PrivacyRulePacks::activePackRules(store.currentSnapshot().settings.enabledPackIDs);
    // Of the three added rules the one that expires at this very moment is left out, so two join
    // the four starter rules. The disabled one is among them: switched-off rules are not filtered
    // here, so whoever applies the list has to look at isEnabled.
    ASSERT_EQ(rules.size(), 4u + 2u + packRules.size());
    // The rule upserted last comes first, and dropping the expired one between them moves
    // "Disabled" up to index 1.
    EXPECT_EQ(rules[0].name, "Expires later");
    EXPECT_EQ(rules[1].name, "Disabled");
    EXPECT_TRUE(std::equal(packRules.begin(), packRules.end(), rules.end() - std::ptrdiff_t(packRules.size())));
}

TEST(BrixStoreService, DeletingProfilesKeepsBuiltInsAndRepairsTheActiveOne) {
    TestSupport::TemporaryDirectory folder;
    BrixStoreService store(folder.path());
    FirewallProfile custom = FirewallProfile::defaultProfiles()[0];
    custom.id = JelkUUID::random();
    custom.name = "Library";
    custom.isBuiltIn = false;
    ASSERT_FALSE(store.upsertProfile(custom));
    // A new profile goes to the end of the list, whereas a new rule goes to the front.
    EXPECT_EQ(store.currentSnapshot().profiles.back(), custom);
    BrixSettings settings = store.currentSnapshot().settings;
    // Makes the profile the active one before it is deleted; otherwise the settings would point to
    // a profile that no longer exists, and the home profile has to take over.
    settings.activeProfileID = custom.id;
    ASSERT_FALSE(store.updateSettings(settings));

    ASSERT_FALSE(store.deleteProfile(custom.id));
    EXPECT_EQ(store.currentSnapshot().profiles, FirewallProfile::defaultProfiles());
    EXPECT_EQ(store.currentSnapshot().settings.activeProfileID, FirewallProfile::homeProfileID);

    settings.activeProfileID = FirewallProfile::hotspotProfileID;
    ASSERT_FALSE(store.updateSettings(settings));
    const ino_t before = inodeOf(store.stateURL());
    // The profile is built in, so all five stay. The call still has an effect: the active profile
    // goes back to home, and the file is written.
    ASSERT_FALSE(store.deleteProfile(FirewallProfile::hotspotProfileID));
    EXPECT_EQ(store.currentSnapshot().profiles.size(), 5u);
    EXPECT_EQ(store.currentSnapshot().settings.activeProfileID, FirewallProfile::homeProfileID);
    EXPECT_NE(inodeOf(store.stateURL()), before);
}

TEST(BrixStoreService, FractionalSecondsAreDroppedOnSave) {
    TestSupport::TemporaryDirectory folder;
    BrixRule rule = makeRule("Created late in the second", kTen + 700ms);
    // The times have different fractions, so that each can be searched for in the text: .700, .250
    // and .999.
    rule.expiresAt = kTen + 1h + 250ms;
    // 2.999 seconds must become 2 and not 3, which tells cutting off from rounding.
    rule.lastMatchedAt = kTen + 2s + 999ms;
    {
        BrixStoreService store(folder.path());
        ASSERT_FALSE(store.upsertRule(rule));
    }
    const std::string text = readText(folder.path() / "harbrix-policy.json");
    EXPECT_NE(text.find("\"2026-03-01T10:00:00Z\""), std::string::npos);
    EXPECT_EQ(text.find(".7"), std::string::npos);
    EXPECT_EQ(text.find(".25"), std::string::npos);

    // Read by a new store, so the values come from the file and not from the memory of the store
    // that saved them.
    BrixStoreService reopened(folder.path());
    const BrixRule read = reopened.currentSnapshot().rules.front();
    EXPECT_EQ(read.createdAt, kTen);
    EXPECT_EQ(read.expiresAt, kTen + 1h);
    EXPECT_EQ(read.lastMatchedAt, kTen + 2s);
}
