#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Platform/JelkDistributedNotifications.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/EarlierFile.h"
#include "TestSupport/HalfWrittenFiles.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <new>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono;

namespace {

struct Run {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the real tool with HOME and the XDG folders pointing at the test's temporary home.
Run harbrix(const TestSupport::TemporaryHome& home, std::vector<std::string> arguments) {
    const auto result = JelkProcessRunner::run({
        .executable = HARBRIX_CLI_PATH,
        .arguments = std::move(arguments),
        .environment = std::map<std::string, std::string>{{"HOME", home.home().string()},
                                                          {"XDG_DATA_HOME", home.dataHome().string()},
                                                          {"XDG_CONFIG_HOME", home.configHome().string()}},
        .timeLimit = std::chrono::milliseconds(20000),
    });
    return {result.exitCode, result.stdoutString(), result.stderrString()};
}

std::filesystem::path policyFile(const TestSupport::TemporaryHome& home) {
    return home.dataHome() / "Harbrix" / "harbrix-policy.json";
}

std::vector<std::filesystem::path> keptAside(const TestSupport::TemporaryHome& home) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(policyFile(home).parent_path())) {
        if (entry.path().filename().string().starts_with("harbrix-policy.json.corrupt-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

ino_t inodeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

const std::string usage = "Harbrix CLI (harbrix) \u2014 Headless Application Firewall CLI\n\nUSAGE:\n"
                          "  harbrix status [--json]\n"
                          "  harbrix lockdown [on|off|toggle] [--json]\n"
                          "  harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]\n"
                          "  harbrix profile <name> [--json]\n"
                          "  harbrix block <process-name> [--json]\n"
                          "  harbrix --version\n";

} // namespace

TEST(HarbrixCLI, NoArgumentsPrintsUsageWithoutCreatingThePolicy) {
    TestSupport::TemporaryHome home;
    const auto run = harbrix(home, {});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, usage);
    EXPECT_FALSE(std::filesystem::exists(policyFile(home)));
    const auto help = harbrix(home, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, usage);
    EXPECT_TRUE(std::filesystem::exists(policyFile(home)));
}

// Each row runs after the ones before it in one home, so the policy carries from row to row.
TEST(HarbrixCLI, CommandTable) {
    TestSupport::TemporaryHome home;
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"--json"},
         2,
         R"({"error":"Unknown command '--json'. Run `harbrix --help`.","ok":false,"summary":"Unknown command '--json'. Run `harbrix --help`."})"
         "\n",
         ""},
        {{"frobnicate"}, 2, "", "Error: Unknown command 'frobnicate'. Run `harbrix --help`.\n"},
        {{"status", "--JSON"}, 0, "Harbrix: mode=alert \u00B7 profile=Home / Trusted \u00B7 4 rule(s)\n", ""},
        {{"STATUS", "--json"},
         0,
         R"json({"isLockdown":false,"mode":"alert","ok":true,"profile":"Home \/ Trusted","ruleCount":4,"summary":"Harbrix: mode=alert · profile=Home \/ Trusted · 4 rule(s)"})json"
         "\n",
         ""},
        {{"lockdown", "--json"},
         0,
         R"({"isLockdown":true,"mode":"lockdown","ok":true,"summary":"Harbrix Panic Lockdown ENABLED."})"
         "\n",
         ""},
        {{"lockdown", "on"}, 0, "Harbrix Panic Lockdown ENABLED.\n", ""},
        {{"lockdown", "toggle"}, 0, "Harbrix Panic Lockdown DISABLED (mode: alert).\n", ""},
        {{"mode", "silentAllow"}, 0, "Harbrix mode set to Silent Allow.\n", ""},
        {{"lockdown", "off"}, 0, "Harbrix Panic Lockdown DISABLED (mode: silentAllow).\n", ""},
        {{"lockdown", "enabled"}, 2, "", "Error: Usage: harbrix lockdown [on|off|toggle] [--json]\n"},
        {{"mode"}, 2, "", "Error: Usage: harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]\n"},
        {{"mode", "--json", "Bogus"},
         2,
         R"({"error":"Unknown firewall mode 'bogus'. Expected: alert, silentAllow, silentDeny, lockdown.","ok":false,"summary":"Unknown firewall mode 'bogus'. Expected: alert, silentAllow, silentDeny, lockdown."})"
         "\n",
         ""},
        {{"mode", "PANIC"}, 0, "Harbrix mode set to Lockdown.\n", ""},
        {{"profile", "   "}, 2, "", "Error: Usage: harbrix profile <profile-name-or-id> [--json]\n"},
        {{"profile", "Nowhere"}, 1, "", "Error: Profile 'Nowhere' not found.\n"},
        {{"profile", "zero", "--json"},
         0,
         R"({"mode":"silentDeny","ok":true,"profile":"Zero-Telemetry Strict","summary":"Harbrix switched to profile 'Zero-Telemetry Strict' (silentDeny)."})"
         "\n",
         ""},
        {{"profile", "I"}, 0, "Harbrix switched to profile 'Public Wi-Fi' (alert).\n", ""},
        {{"profile", "11111111-1111-4111-8111-00000000000"},
         0,
         "Harbrix switched to profile 'Home / Trusted' (alert).\n",
         ""},
        {{"block", " curl ", "wget"}, 0, "Added outbound DENY rule for process 'curl' in Harbrix.\n", ""},
        {{"block", "-x"}, 2, "", "Error: Usage: harbrix block <process-name> [--json]\n"},
        {{"status"}, 0, "Harbrix: mode=alert \u00B7 profile=Home / Trusted \u00B7 5 rule(s)\n", ""},
        {{"--version", "--json"}, 0, "harbrix v1.0.0 (100) (Quillmoss Headless Firewall CLI)\n", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) {
            line += "[" + argument + "] ";
        }
        SCOPED_TRACE(line);
        const auto run = harbrix(home, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }

    // The files written: the block rule leads the list, with the tool's fields.
    BrixStoreService store(home.dataHome() / "Harbrix");
    const auto snapshot = store.currentSnapshot();
    ASSERT_EQ(snapshot.rules.size(), 5u);
    const auto& rule = snapshot.rules.front();
    EXPECT_EQ(rule.name, "CLI Block: curl");
    EXPECT_EQ(rule.processPattern, "curl");
    EXPECT_EQ(rule.priority, 10);
    EXPECT_EQ(rule.action, BrixRuleAction::deny);
    EXPECT_EQ(rule.direction, BrixRuleDirection::outbound);
    EXPECT_EQ(rule.notes, "Created via harbrix CLI");
    EXPECT_EQ(snapshot.settings.operationMode, FirewallOperationMode::alert);

    // A path is written with a backslash before every slash.
    const auto path = harbrix(home, {"block", "/usr/bin/curl", "--json"});
    EXPECT_NE(path.out.find(R"("process":"\/usr\/bin\/curl")"), std::string::npos) << path.out;
}

TEST(HarbrixCLI, SwitchingProfileInLockdownAdoptsTheRecommendedMode) {
    TestSupport::TemporaryHome home;
    ASSERT_EQ(harbrix(home, {"lockdown", "on"}).exitCode, 0);
    const auto run = harbrix(home, {"profile", "work"});
    EXPECT_EQ(run.out, "Harbrix switched to profile 'Work / VPN' (silentAllow).\n");
    EXPECT_EQ(harbrix(home, {"status"}).out, "Harbrix: mode=silentAllow \u00B7 profile=Work / VPN \u00B7 4 rule(s)\n");
}

TEST(HarbrixCLI, FailedWriteIsAnErrorNotASuccess) {
    TestSupport::TemporaryHome home;
    ASSERT_EQ(harbrix(home, {"status"}).exitCode, 0);
    const auto before = harbrix(home, {"status"}).out;
    // A folder where the lock file belongs makes every write fail, also for root.
    const auto lock = home.dataHome() / "Harbrix" / "harbrix-policy.json.lock";
    std::filesystem::remove(lock);
    std::filesystem::create_directory(lock);
    const auto plain = harbrix(home, {"mode", "silentDeny"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.out, "");
    EXPECT_TRUE(plain.err.starts_with("Error: Could not save the policy")) << plain.err;
    const auto json = harbrix(home, {"block", "curl", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(json.out.starts_with(R"({"error":"Could not save the policy)")) << json.out;
    EXPECT_EQ(harbrix(home, {"status"}).out, before);
}

TEST(HarbrixCLI, UnreadablePolicyIsAnErrorForEveryPolicyCommand) {
    TestSupport::TemporaryHome home;
    ASSERT_EQ(harbrix(home, {"block", "curl"}).exitCode, 0);
    // A folder in the policy's place cannot be read, also by root; it stands for any open or read error.
    const auto policy = policyFile(home);
    std::filesystem::rename(policy, policy.string() + ".saved");
    std::filesystem::create_directory(policy);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"status"}, {"block", "wget"}, {"mode", "alert"}}) {
        SCOPED_TRACE(arguments.front());
        const auto run = harbrix(home, arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("Error: Could not open the policy: The policy file")) << run.err;
        EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
    }
    const auto json = harbrix(home, {"status", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(json.out).at("ok"), false);
    EXPECT_TRUE(std::filesystem::is_directory(policy));
    EXPECT_EQ(harbrix(home, {"--version"}).exitCode, 0);
}

// Another program rewrites the policy in place (truncates it, then writes it again, as cp, cat > or some editors do)
// while the tool reads it. The tool reads again until it has the whole policy: it never takes the short file for
// a damaged one, keeps nothing aside and puts no default policy over it.
TEST(HarbrixCLI, APolicyRewrittenInPlaceIsReadWholeAndNeverReplaced) {
    struct Case {
        std::vector<std::string> arguments;
        std::function<void(const ::Run&, const std::string& text, ino_t inode, const TestSupport::TemporaryHome&)>
            check;
    };
    constexpr std::size_t kRules = 3000;
    const Case cases[] = {
        {{"status", "--json"},
         [](const ::Run& run, const std::string& text, ino_t inode, const TestSupport::TemporaryHome& home) {
             EXPECT_EQ(nlohmann::json::parse(run.out).at("ruleCount"), kRules + 4);
             EXPECT_EQ(inodeOf(policyFile(home)), inode) << "the policy was replaced";
             EXPECT_EQ(JelkFileIO::readFile(policyFile(home)), text);
         }},
        {{"mode", "silentDeny"},
         [](const ::Run& run, const std::string&, ino_t, const TestSupport::TemporaryHome& home) {
             EXPECT_EQ(run.out, "Harbrix mode set to Silent Deny.\n");
             const auto saved =
                 nlohmann::json::parse(*JelkFileIO::readFile(policyFile(home))).get<BrixPolicySnapshot>();
             EXPECT_EQ(saved.rules.size(), kRules + 4);
             EXPECT_EQ(saved.settings.operationMode, FirewallOperationMode::silentDeny);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        TestSupport::TemporaryHome home;
        const auto policy = policyFile(home);
        {
            BrixStoreService store(policy.parent_path());
            std::vector<BrixRule> rules;
            for (std::size_t i = 0; i < kRules; ++i) {
                BrixRule rule = store.currentSnapshot().rules.front();
                rule.id = JelkUUID::random();
                rule.name = "Rule " + std::to_string(i);
                rules.push_back(std::move(rule));
            }
            ASSERT_FALSE(store.upsertRules(std::move(rules)));
        }
        const std::string text = *JelkFileIO::readFile(policy);
        const ino_t inode = inodeOf(policy);

        // The rewrite has begun: the file holds its first half, and its writer is still at work on it.
        const int writer = ::open(policy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::size_t half = text.size() / 2;
        ASSERT_EQ(::write(writer, text.data(), half), static_cast<ssize_t>(half));
        const int reads = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(reads, 0);
        ASSERT_GE(::inotify_add_watch(reads, policy.c_str(), IN_OPEN), 0);

        std::atomic<bool> finished = false;
        ::Run run{};
        std::thread tool([&] {
            run = harbrix(home, c.arguments);
            finished = true;
        });
        // The tool has opened the short file (it waits to read a file changed a moment ago, and reads again one
        // that changed while it was read) ...
        int readsSeen = 0;
        const auto giveUpAt = steady_clock::now() + 60s;
        while (readsSeen < 1 && !finished && steady_clock::now() < giveUpAt) {
            pollfd ready{reads, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                alignas(inotify_event) char events[4096];
                for (ssize_t n; (n = ::read(reads, events, sizeof events)) > 0;) {
                    for (char* at = events; at < events + n;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(at);
                        readsSeen += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                        at += sizeof(inotify_event) + event->len;
                    }
                }
            }
            // ... while the file kept changing, as a writer's file does.
            ::futimens(writer, nullptr);
        }
        EXPECT_GE(readsSeen, 1);
        // ... and then the writer finishes.
        ASSERT_EQ(::pwrite(writer, text.data() + half, text.size() - half, static_cast<off_t>(half)),
                  static_cast<ssize_t>(text.size() - half));
        ::close(writer);
        tool.join();
        ::close(reads);

        EXPECT_EQ(run.exitCode, 0) << run.err;
        c.check(run, text, inode, home);
        EXPECT_TRUE(keptAside(home).empty());
    }
}

namespace {

// Saves a policy of `count` rules named `A-rule-<n>` (as a store writes it) and returns its text, and the same text
// with every such name made `B-rule-<n>`: another version of the same size, as another program writes it.
std::pair<std::string, std::string> saveTwoVersions(const std::filesystem::path& policy, std::size_t count) {
    BrixStoreService store(policy.parent_path());
    BrixRule model = store.currentSnapshot().rules.front();
    std::vector<BrixRule> rules;
    rules.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        BrixRule rule = model;
        rule.id = JelkUUID::random();
        rule.name = "A-rule-" + std::to_string(i);
        rules.push_back(std::move(rule));
    }
    BrixPolicySnapshot only = store.currentSnapshot();
    only.rules = std::move(rules);
    EXPECT_FALSE(store.saveSnapshot(only));
    const std::string a = JelkFileIO::readFile(policy).value_or("");
    std::string b = a;
    for (std::size_t at = 0; (at = b.find("\"name\": \"A-rule-", at)) != std::string::npos; ++at) {
        b[at + 9] = 'B';
    }
    return {a, b};
}

// How many rules of each name a policy's text holds: "A" or "B" when all `count` rules carry that letter, else the mix.
std::string versionOfText(std::string_view text, std::size_t count) {
    const auto occurrences = [&](std::string_view needle) {
        std::size_t found = 0;
        for (std::size_t at = 0; (at = text.find(needle, at)) != std::string_view::npos; at += needle.size()) {
            ++found;
        }
        return found;
    };
    const std::size_t as = occurrences("\"name\": \"A-rule-");
    const std::size_t bs = occurrences("\"name\": \"B-rule-");
    if (as == count && bs == 0) {
        return "A";
    }
    if (bs == count && as == 0) {
        return "B";
    }
    return std::to_string(as) + " A + " + std::to_string(bs) + " B";
}

// Another program that rewrites the policy in place through one descriptor, a whole version at a time (cut to its
// length, where the file was longer), 60 to 120 ms apart, in bursts of a few writes with two seconds or so of quiet
// between them (as a sync tool or an editor that writes in place does): a child process, held between two writes while
// the test looks at the file.
class InPlaceRewriter {
public:
    InPlaceRewriter(const std::filesystem::path& policy, const std::string& a, const std::string& b) {
        shared_ = static_cast<Shared*>(
            ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (shared_) Shared();
        child_ = ::fork();
        if (child_ != 0) {
            return;
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        unsigned seed = 7;
        const auto next = [&](unsigned below) {
            seed = seed * 1103515245 + 12345;
            return (seed >> 16) % below;
        };
        for (int version = 0;;) {
            const int fd = ::open(policy.c_str(), O_WRONLY | O_CLOEXEC);
            for (unsigned write = 0, writes = 2 + next(3); fd >= 0 && write < writes; ++write) {
                holdWhileAsked();
                const std::string& text = version++ % 2 == 0 ? b : a;
                struct stat written {};
                if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
                    ::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fstat(fd, &written) != 0) {
                    ::_exit(1);
                }
                shared_->lastInode = written.st_ino;
                ::usleep(60'000 + next(60) * 1000);
            }
            if (fd >= 0) {
                ::close(fd);
            }
            holdWhileAsked();
            ::usleep(1'800'000 + next(1000) * 1000);
        }
    }

    ~InPlaceRewriter() {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        ::munmap(shared_, sizeof(Shared));
    }

    bool running() const { return child_ > 0; }
    // The file it wrote last (another program's rename leaves it writing a file no longer at the path).
    ino_t lastInodeWritten() const { return shared_->lastInode; }

    // Runs `look` while the writer waits between two of its writes.
    void whileHeld(const std::function<void()>& look) {
        shared_->asked = true;
        while (!shared_->holding) {
            std::this_thread::sleep_for(1ms);
        }
        look();
        shared_->asked = false;
        while (shared_->holding) {
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    struct Shared {
        std::atomic<bool> asked = false;
        std::atomic<bool> holding = false;
        std::atomic<ino_t> lastInode = 0;
    };

    void holdWhileAsked() {
        while (shared_->asked) {
            shared_->holding = true;
            ::usleep(1000);
        }
        shared_->holding = false;
    }

    Shared* shared_ = nullptr;
    pid_t child_ = -1;
};

} // namespace

// `harbrix mode` on a policy of a hundred thousand rules (some 65 MB) while another program rewrites it in place, time
// and again. Every run either saves the new mode with every rule of one version and says so, or fails with exit code
// 1 saying the file kept changing and leaves the file as that program wrote it: never a file without its rules, never
// the old mode reported as the new one.
TEST(HarbrixCLI, ModeWhileAnotherProgramRewritesALargePolicyInPlaceIsSavedWholeOrNotAtAll) {
    constexpr std::size_t kRules = 100000;
    TestSupport::TemporaryHome home;
    const auto policy = policyFile(home);
    const auto [a, b] = saveTwoVersions(policy, kRules);
    ASSERT_EQ(versionOfText(a, kRules), "A");
    ASSERT_EQ(versionOfText(b, kRules), "B");

    InPlaceRewriter writer(policy, a, b);
    ASSERT_TRUE(writer.running());
    const std::pair<const char*, const char*> modes[] = {
        {"silentAllow", "\"operationMode\": \"silentAllow\""},
        {"silentDeny", "\"operationMode\": \"silentDeny\""},
    };
    int saved = 0;
    int keptChanging = 0;
    const std::string alert = "\"operationMode\": \"alert\"";
    // The mode the file at the path holds, as the runs so far and the writer left it.
    std::string modeOnDisk = alert;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto& [word, written] = modes[run % 2];
        const ::Run result = harbrix(home, {"mode", word});
        writer.whileHeld([&] {
            const std::string text = JelkFileIO::readFile(policy).value_or("");
            const std::string version = versionOfText(text, kRules);
            EXPECT_TRUE(version == "A" || version == "B") << "the file holds " << version;
            // The writer's own versions hold the alert mode; a file it has not written since is the tool's, or as
            // the last run left it.
            const bool writerWroteIt = writer.lastInodeWritten() == inodeOf(policy);
            if (result.exitCode == 0) {
                ++saved;
                EXPECT_EQ(result.out, std::string("Harbrix mode set to ") +
                                          (run % 2 == 0 ? "Silent Allow" : "Silent Deny") + ".\n");
                modeOnDisk = writerWroteIt ? alert : written;
            } else {
                ++keptChanging;
                EXPECT_EQ(result.exitCode, 1) << result.err;
                EXPECT_NE(result.err.find("kept changing"), std::string::npos) << result.err;
                modeOnDisk = writerWroteIt ? alert : modeOnDisk;
            }
            EXPECT_NE(text.find(modeOnDisk), std::string::npos)
                << (result.exitCode == 0 ? "reported saved, but the file holds another mode"
                                         : "a run that failed changed the mode");
        });
    }
    std::cout << "[          ] " << saved << " saved, " << keptChanging << " kept changing\n";
}

// `harbrix mode` while another program holds the policy open for writing, its new version half written: one slow
// write whose source arrives late, or a shared mapping whose pages it has begun to write. The tool either fails with
// exit code 1 saying the file kept changing, or saves the mode over one whole version; once the writer has finished,
// the file holds its whole version, with the new mode only when the tool said it set it.
TEST(HarbrixCLI, ModeWhileAnotherProgramHoldsThePolicyOpenForWritingIsSavedWholeOrNotAtAll) {
    constexpr std::size_t kRules = 20000;
    for (const TestSupport::HalfWrittenVersion& writer : TestSupport::halfWrittenVersions()) {
        SCOPED_TRACE(writer.name);
        TestSupport::TemporaryHome home;
        const auto policy = policyFile(home);
        ASSERT_EQ(harbrix(home, {"status"}).exitCode, 0);
        if (!TestSupport::grantsReadLeases(policy.parent_path())) {
            GTEST_SKIP() << "this file system grants no read leases: a writer is told by the settling time alone";
        }
        const std::string b = saveTwoVersions(policy, kRules).second;
        std::string why;
        const std::function<bool()> finish = writer.start(policy, b, why);
        if (!finish) {
            GTEST_SKIP() << why;
        }
        // A tool that replaces the file meanwhile waits for the write under way to end, so the writer finishes after
        // a bound well beyond the tool's patience, should the tool not have ended by then.
        std::promise<void> toolDone;
        std::thread bound([&, done = toolDone.get_future()] {
            if (done.wait_for(seconds(40)) == std::future_status::timeout) {
                finish();
            }
        });
        const ::Run result = harbrix(home, {"mode", "silentAllow"});
        toolDone.set_value();
        bound.join();
        ASSERT_TRUE(finish()) << "the writer did not finish";
        const std::string text = JelkFileIO::readFile(policy).value_or("");
        const std::string version = versionOfText(text, kRules);
        const bool modeSaved = text.find("\"operationMode\": \"silentAllow\"") != std::string::npos;
        if (result.exitCode == 0) {
            EXPECT_TRUE(version == "A" || version == "B") << "the file holds " << version;
            EXPECT_TRUE(modeSaved) << "reported saved, but the file holds another mode";
        } else {
            EXPECT_EQ(version, "B") << "the other program's version was lost or mixed";
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_NE(result.err.find("kept changing"), std::string::npos) << result.err;
            EXPECT_FALSE(modeSaved) << "a run that failed changed the mode";
        }
    }
}

// A damaged policy (it stands unchanged and does not decode): a command that only shows the policy reports it and
// leaves it alone; the first command that changes the policy keeps it aside, writes the defaults and says so.
TEST(HarbrixCLI, ADamagedPolicyIsReportedAndOnlyAChangeKeepsItAside) {
    TestSupport::TemporaryHome home;
    ASSERT_EQ(harbrix(home, {"block", "curl"}).exitCode, 0);
    const auto policy = policyFile(home);
    const std::string damaged = R"({ "profiles": [], "rules": [ { "name": "cut off)";
    ASSERT_TRUE(TestSupport::writeEarlier(policy, damaged));
    const ino_t inode = inodeOf(policy);

    for (const auto& arguments : std::vector<std::vector<std::string>>{{"status"}, {"status", "--json"}}) {
        const auto run = harbrix(home, arguments);
        EXPECT_EQ(run.exitCode, 1);
        const std::string message =
            arguments.size() == 1 ? run.err : nlohmann::json::parse(run.out).at("error").get<std::string>();
        EXPECT_NE(message.find("Could not open the policy: The policy file " + policy.string() +
                               " cannot be read and was left untouched"),
                  std::string::npos)
            << message;
    }
    EXPECT_EQ(inodeOf(policy), inode);
    EXPECT_EQ(JelkFileIO::readFile(policy), damaged);
    EXPECT_TRUE(keptAside(home).empty());

    const auto change = harbrix(home, {"mode", "silentDeny"});
    EXPECT_EQ(change.exitCode, 1);
    EXPECT_EQ(change.out, "");
    const auto copies = keptAside(home);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(JelkFileIO::readFile(copies[0]), damaged);
    EXPECT_TRUE(change.err.starts_with("Error: Could not open the policy: The policy file could not be read ("))
        << change.err;
    EXPECT_TRUE(change.err.ends_with("it was kept as " + copies[0].string() +
                                     " and the default policy was written in its place\n"))
        << change.err;
    EXPECT_EQ(harbrix(home, {"status"}).out, "Harbrix: mode=alert \u00B7 profile=Home / Trusted \u00B7 4 rule(s)\n");
}

// A policy in its written layout whose one rule does not decode: the commands that change settings leave the rules
// unread until they write, and must still report it as opening does, keep it aside and not make the change.
TEST(HarbrixCLI, ADamagedRuleInAWrittenPolicyIsFoundByEveryChange) {
    const std::vector<std::vector<std::string>> changes = {
        {"mode", "silentDeny"}, {"lockdown", "on"}, {"profile", "work"}, {"block", "curl"}};
    for (const auto& arguments : changes) {
        SCOPED_TRACE(arguments[0]);
        TestSupport::TemporaryHome home;
        ASSERT_EQ(harbrix(home, {"block", "wget"}).exitCode, 0);
        const auto policy = policyFile(home);
        std::string damaged = *JelkFileIO::readFile(policy);
        const std::string action = "\"action\": \"";
        damaged.insert(damaged.rfind(action) + action.size(), "bogus");
        ASSERT_TRUE(TestSupport::writeEarlier(policy, damaged));

        const auto change = harbrix(home, arguments);
        EXPECT_EQ(change.exitCode, 1);
        EXPECT_EQ(change.out, "");
        const auto copies = keptAside(home);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(JelkFileIO::readFile(copies[0]), damaged);
        EXPECT_TRUE(change.err.starts_with("Error: Could not open the policy: The policy file could not be read ("))
            << change.err;
        EXPECT_EQ(harbrix(home, {"status"}).out,
                  "Harbrix: mode=alert \u00B7 profile=Home / Trusted \u00B7 4 rule(s)\n");
    }
}

// The policy's bytes are replaced where they are not UTF-8; the printed record must stay one JSON object too.
TEST(HarbrixCLI, JsonOutputIsOneObjectEvenForInvalidUTF8Arguments) {
    TestSupport::TemporaryHome home;
    const auto run = harbrix(home, {"block", "bad\xFF\xC3name", "--json"});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.out.empty());
    const auto record = nlohmann::json::parse(run.out);
    EXPECT_EQ(record.at("ok"), true);
    EXPECT_EQ(record.at("process"), "bad\uFFFD\uFFFDname");
    const auto error = harbrix(home, {"mode", "\xFF", "--json"});
    EXPECT_EQ(error.exitCode, 2);
    EXPECT_EQ(nlohmann::json::parse(error.out).at("error"),
              "Unknown firewall mode '\uFFFD'. Expected: alert, silentAllow, silentDeny, lockdown.");
}

// Normal runs and runs starved of descriptors at once: a rule reported "Added" is in the file afterwards, the
// user's earlier rule stays, and no good file is moved aside.
TEST(HarbrixCLI, DescriptorStarvedRunsNeverLoseAddedRules) {
    constexpr const char* prlimit = "/usr/bin/prlimit";
    if (::access(prlimit, X_OK) != 0) {
        GTEST_SKIP() << "needs prlimit (util-linux) to starve a run of descriptors";
    }
    TestSupport::TemporaryHome home;
    ASSERT_EQ(harbrix(home, {"block", "earlier"}).exitCode, 0);
    constexpr int kRuns = 30;
    std::vector<::Run> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = "app" + std::to_string(i);
            const auto environment =
                std::map<std::string, std::string>{{"HOME", home.home().string()},
                                                   {"XDG_DATA_HOME", home.dataHome().string()},
                                                   {"XDG_CONFIG_HOME", home.configHome().string()}};
            const bool starved = i % 2 == 1;
            const auto result = JelkProcessRunner::run({
                .executable = starved ? prlimit : HARBRIX_CLI_PATH,
                .arguments = starved ? std::vector<std::string>{"--nofile=" + std::to_string(4 + i % 3),
                                                                HARBRIX_CLI_PATH, "block", name}
                                     : std::vector<std::string>{"block", name},
                .environment = environment,
                .timeLimit = std::chrono::milliseconds(60000),
            });
            runs[static_cast<size_t>(i)] = {result.exitCode, result.stdoutString(), result.stderrString()};
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto policy = policyFile(home);
    ASSERT_TRUE(std::filesystem::exists(policy));
    std::set<std::string> patterns;
    for (const auto& rule : nlohmann::json::parse(*JelkFileIO::readFile(policy)).get<BrixPolicySnapshot>().rules) {
        patterns.insert(rule.processPattern);
    }
    EXPECT_TRUE(patterns.contains("earlier"));
    for (int i = 0; i < kRuns; ++i) {
        const auto& run = runs[static_cast<size_t>(i)];
        const std::string name = "app" + std::to_string(i);
        SCOPED_TRACE(name + ": " + run.out + run.err);
        if (i % 2 == 0) {
            EXPECT_EQ(run.exitCode, 0);
        }
        if (run.exitCode == 0) {
            EXPECT_EQ(run.out, "Added outbound DENY rule for process '" + name + "' in Harbrix.\n");
            EXPECT_TRUE(patterns.contains(name)) << "reported added, but missing";
        } else {
            // Failed, and said so (a run may fail as early as loading its libraries, when descriptors the test
            // runner leaves open fill the limit).
            EXPECT_EQ(run.out.find("Added"), std::string::npos);
            EXPECT_NE(run.err, "");
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(policy.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("harbrix-policy.json.corrupt-")) << entry.path();
    }
}

TEST(HarbrixCLI, ChangesAreAnnouncedOnTheSessionBus) {
    // A bus of this test's own: the other tests of the tool post the same name at the same time.
    TestSupport::PrivateSessionBus sessionBus;
    if (!sessionBus.running()) {
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    }
    TestSupport::TemporaryHome home;
    JelkDistributedNotificationCenter center;
    std::mutex mutex;
    std::condition_variable changed;
    int received = 0;
    const auto token = center.addObserver("com.quillmoss.suite.datachanged.harbrix", [&] {
        std::lock_guard lock(mutex);
        ++received;
        changed.notify_all();
    });
    ASSERT_NE(token, 0u);
    ASSERT_EQ(harbrix(home, {"mode", "silentDeny"}).exitCode, 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return received == 1; }));
    lock.unlock();

    // A usage error posts nothing. A later change's post arrives after anything the usage error could have sent,
    // so counting up to it proves the error sent nothing.
    ASSERT_EQ(harbrix(home, {"mode"}).exitCode, 2);
    ASSERT_EQ(harbrix(home, {"status"}).exitCode, 0);
    ASSERT_EQ(harbrix(home, {"lockdown", "off"}).exitCode, 0);
    lock.lock();
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return received >= 2; }));
    EXPECT_EQ(received, 2);
    lock.unlock();
    center.removeObserver(token);
}
