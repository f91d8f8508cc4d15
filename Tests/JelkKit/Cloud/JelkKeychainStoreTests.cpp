/*
 * Checks JelkKeychainStore against a running Secret Service and, in a separate process, against a
 * session bus that has none. The fixture builds one SecretService before its first test and shares
 * it through a static pointer; when that service reports a problem, the fixture's tests are
 * skipped rather than failed. Secrets go in and out through the store, while item counts come over
 * a separate D-Bus connection, so duplicates that a plain load would not reveal still show. The
 * keyring outlives each test, so the two fixture tests use different service names.
 */
#include "JelkKit/Cloud/JelkKeychainStore.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// libsecret keeps its session-bus connection for the life of the process, so every keyring test of one process
// shares one Secret Service: gnome-keyring-daemon, unlocked with a password on its standard input, on a private
// session bus, keeping its keyrings in a temporary home.
class SecretService {
public:
    // Each failing step records its reason in problem_ and returns, so the object is always
    // constructed and callers must look at problem() before relying on the keyring. The order
    // matters: the runtime directory has to be in the environment before the daemon is spawned,
    // because the child receives `environ` as it stands at that moment.
    SecretService() {
        if (::access(daemonPath, X_OK) != 0) {
            problem_ = "gnome-keyring-daemon is not installed (scripts/setup.sh installs it)";
            return;
        }
        if (!bus_.running()) {
            problem_ = "could not start a private D-Bus daemon";
            return;
        }
        // The mode 0700 keeps the runtime directory private to the current user; the daemon's
        // control directory goes below it.
        const auto runtime = home_.home() / "run";
        ::mkdir(runtime.c_str(), 0700);
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) {
            previousRuntime_ = previous;
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        int input[2];
        // With O_CLOEXEC the daemon does not inherit the write end. If it did, it would hold its
        // own standard input open and would not see end of file after the parent closes its copy.
        if (::pipe2(input, O_CLOEXEC) != 0) {
            problem_ = "no pipe";
            return;
        }
        const std::string control = "--control-directory=" + (runtime / "keyring").string();
        std::vector<std::string> arguments = {daemonPath, "--foreground", "--unlock", "--components=secrets", control};
        // These pointers lead into the strings of `arguments`, which must therefore stay unchanged
        // until the spawn call has returned. The array ends with a null pointer, as exec requires.
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate on descriptor 0 does not carry the close-on-exec flag, so the read end
        // survives into the daemon as its standard input.
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        // The password is a few bytes long and fits in the pipe's buffer, so the write does not
        // wait for the daemon to read. Closing the write end afterwards marks the end of the
        // password.
        const std::string password = "keyring-test-password";
        [[maybe_unused]] const auto written = ::write(input[1], password.data(), password.size());
        ::close(input[1]);
        // Checked after both pipe ends are closed, so a failed spawn leaves no descriptor behind.
        if (pid_ <= 0) {
            problem_ = "could not start gnome-keyring-daemon";
            return;
        }
        // A successful spawn says nothing about readiness: the daemon can serve requests once it
        // owns its bus name, so construction waits for that.
        if (!waitForName("org.freedesktop.secrets")) {
            problem_ = "gnome-keyring-daemon did not come up on the private bus";
        }
    }
    ~SecretService() {
        // The daemon is stopped and reaped here, before the members are destroyed, so it is gone
        // by the time its bus and its home directory are torn down.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (previousRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    // Empty when the service runs; else why it does not.
    const std::string& problem() const { return problem_; }

    // How many items of the store's schema the keyring holds for (service, account), asked of the Secret Service
    // over D-Bus directly; -1 when the question fails.
    int itemCount(const std::string& service, const std::string& account) const {
        sd_bus* bus = connect();
        if (bus == nullptr) {
            return -1;
        }
        sd_bus_message* reply = nullptr;
        int count = -1;
        // The attributes are passed as an array of three string pairs, and an item has to match
        // all three. The schema name keeps items of other schemas out of the count.
        if (sd_bus_call_method(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service", "SearchItems", nullptr, &reply, "a{ss}", 3, "service",
                               service.c_str(), "account", account.c_str(), "xdg:schema",
                               JelkKeychainStore::schemaName) >= 0) {
            count = 0;
            // The reply holds two arrays of object paths, and the count adds them up. After two
            // saves for one account, one unlocked and no locked item give 1; a save that added
            // instead of replacing would give 2.
            for (int list = 0; list < 2; ++list) { // unlocked items, then locked ones
                if (sd_bus_message_enter_container(reply, 'a', "o") < 0) {
                    count = -1;
                    break;
                }
                const char* path = nullptr;
                while (sd_bus_message_read(reply, "o", &path) > 0) {
                    ++count;
                }
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_unref(bus);
        return count;
    }

private:
    static constexpr const char* daemonPath = "/usr/bin/gnome-keyring-daemon";

    // Opens a fresh connection to the private bus by its address, independent of the connection
    // libsecret keeps. The caller owns the result and must unref it; null means that some step
    // failed.
    sd_bus* connect() const {
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) < 0) {
            return nullptr;
        }
        if (sd_bus_set_address(bus, bus_.address().c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
            sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return nullptr;
        }
        return bus;
    }

    // Asks the bus every 20 milliseconds whether the name has an owner and gives up after 60
    // seconds. A failed call counts as "not yet" and is retried; a failed connection returns false
    // at once.
    bool waitForName(const char* name) const {
        sd_bus* bus = connect();
        bool found = false;
        if (bus != nullptr) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!found && std::chrono::steady_clock::now() < deadline) {
                sd_bus_message* reply = nullptr;
                // The D-Bus type "b" is read into an int, not a bool, so this variable must keep
                // that width.
                int owned = 0;
                if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", nullptr, &reply, "s", name) >= 0 &&
                    sd_bus_message_read(reply, "b", &owned) >= 0) {
                    found = owned != 0;
                }
                sd_bus_message_unref(reply);
                if (!found) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        }
        sd_bus_unref(bus);
        return found;
    }

    // Members are destroyed in reverse order, so the bus goes before the home directory.
    TestSupport::TemporaryHome home_;
    TestSupport::PrivateSessionBus bus_;
    pid_t pid_ = -1;
    std::string problem_;
    std::optional<std::string> previousRuntime_;
};

class JelkKeychainStoreTests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { service_ = new SecretService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so tests can use service_ without
        // checking it again.
        if (!service_->problem().empty()) {
            GTEST_SKIP() << "no Secret Service for the keyring tests: " << service_->problem();
        }
    }

    static SecretService* service_;
};

SecretService* JelkKeychainStoreTests::service_ = nullptr;

TEST_F(JelkKeychainStoreTests, SaveReplacesInPlaceAndTouchesNoOtherItem) {
    const std::string service = "com.quillmoss.test.ai";
    // `save` takes the secret first, then service and account, whereas `load` and `deleteItem`
    // take service and account. These two neighbours share just the service or just the account
    // with the item under test, so a lookup that ignored either attribute would disturb them.
    JelkKeychainStore::save("other-account", service, "bob");
    JelkKeychainStore::save("other-service", "com.quillmoss.test.other", "alice");

    JelkKeychainStore::save("sk-first", service, "alice");
    // The second secret contains a space and a non-ASCII character, so the round trip also covers
    // UTF-8 text.
    JelkKeychainStore::save("sk-second ✓ anahtar", service, "alice");
    EXPECT_EQ(JelkKeychainStore::load(service, "alice"), "sk-second ✓ anahtar");
    EXPECT_EQ(service_->itemCount(service, "alice"), 1);

    JelkKeychainStore::deleteItem(service, "alice");
    EXPECT_EQ(JelkKeychainStore::load(service, "alice"), std::nullopt);
    EXPECT_EQ(service_->itemCount(service, "alice"), 0);
    JelkKeychainStore::deleteItem(service, "alice"); // nothing left: passes silently

    EXPECT_EQ(JelkKeychainStore::load(service, "bob"), "other-account");
    EXPECT_EQ(JelkKeychainStore::load("com.quillmoss.test.other", "alice"), "other-service");
    EXPECT_EQ(JelkKeychainStore::load("com.quillmoss.test.none", "alice"), std::nullopt);
}

TEST_F(JelkKeychainStoreTests, AnEmptySecretIsStillAnItem) {
    // An empty secret must come back as an empty string; std::nullopt is reserved for an item that
    // does not exist.
    JelkKeychainStore::save("", "com.quillmoss.test.empty", "a");
    EXPECT_EQ(JelkKeychainStore::load("com.quillmoss.test.empty", "a"), "");
}

// Without a Secret Service nothing is stored anywhere and saving reports it. Runs in a fresh copy of this test
// program, because libsecret keeps the first session bus a process meets.
TEST(JelkKeychainStoreWithoutServiceTests, SaveFailsAndLoadFindsNothing) {
    // The variable separates the two roles of this test: the child finds it set and runs the
    // checks, while the parent starts the child. Without it the child would spawn another copy,
    // and so on.
    if (std::getenv("JELK_KEYRING_NO_SERVICE_CHILD") != nullptr) {
        TestSupport::TemporaryHome home;
        TestSupport::PrivateSessionBus bus; // a bus on which no Secret Service runs
        ASSERT_TRUE(bus.running());
        try {
            JelkKeychainStore::save("sk-secret", "com.quillmoss.test.ai", "alice");
            ADD_FAILURE() << "saving without a Secret Service did not fail";
        } catch (const JelkKeychainError& error) {
            EXPECT_EQ(error.englishDescription(), "The secret could not be saved in the keyring.");
            EXPECT_EQ(error.turkishDescription(), "Gizli bilgi anahtarlığa kaydedilemedi.");
            // The error's detail may end up in messages, so it must not contain the secret that
            // could not be saved.
            EXPECT_EQ(error.detail.find("sk-secret"), std::string::npos);
        }
        EXPECT_EQ(JelkKeychainStore::load("com.quillmoss.test.ai", "alice"), std::nullopt);
        // Deleting without a service must pass silently; an exception here would fail the child.
        JelkKeychainStore::deleteItem("com.quillmoss.test.ai", "alice");
        return;
    }
    std::string self(4096, '\0');
    // readlink adds no terminating null and returns the length, so the string is cut to that
    // length.
    const auto length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(length, 0);
    self.resize(static_cast<size_t>(length));
    std::vector<std::string> arguments = {
        self, "--gtest_filter=JelkKeychainStoreWithoutServiceTests.SaveFailsAndLoadFindsNothing"};
    // The marker is added to a copy of the environment, so the parent's own environment stays
    // unchanged.
    std::vector<std::string> environment = {"JELK_KEYRING_NO_SERVICE_CHILD=1"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal counts as failed too, not just one that exits with a nonzero
    // status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
}

} // namespace
