#include "JelkKit/Platform/JelkFileManagerReveal.h"
#include "JelkKit/Platform/JelkProcessRunner.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/PrivateBus.h"
#include "TestSupport/TemporaryHome.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <systemd/sd-bus.h>
#include <thread>

namespace fs = std::filesystem;
using TestSupport::TemporaryDirectory;

TEST(JelkFileManagerReveal, FallsBackToXdgOpenWithTheFolderAsOneArgument) {
    TemporaryDirectory root;
    // No file manager service: the session bus is absent.
    const char* savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because a later setenv can invalidate the pointer from getenv. The optional
    // keeps an unset variable apart from an empty one, so the end of the test can unset it again.
    const std::optional<std::string> bus = savedBus ? std::optional<std::string>(savedBus) : std::nullopt;
    const char* savedPath = std::getenv("PATH");
    const std::string path = savedPath ? savedPath : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root.path() / "no-bus").string()).c_str(), 1);
    // A stand-in xdg-open for machines without one; the fake runner never starts it.
    fs::create_directories(root.path() / "bin");
    JelkFileIO::writeAtomically(root.path() / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n", {.fileMode = 0755});
    ::setenv("PATH", (path + ":" + (root.path() / "bin").string()).c_str(), 1);

    class FakeRunner final : public JelkProcessRunning {
    public:
        JelkProcessResult run(const JelkProcessRequest& request) override {
            requests.push_back(request);
            return {};
        }
        std::vector<JelkProcessRequest> requests;
    } runner;

    // Spaces, a semicolon and a tilde would split or expand if the path ever went through a shell.
    const fs::path folder = root.path() / "logs; rm -rf ~";
    fs::create_directories(folder);
    JelkFileIO::writeAtomically(folder / "harbrix.log", "");
    // The file and its folder lead to the same request: for a file, xdg-open is given the parent
    // folder.
    EXPECT_EQ(JelkFileManagerReveal::reveal(folder / "harbrix.log", runner), JelkFileManagerReveal::Route::xdgOpen);
    EXPECT_EQ(JelkFileManagerReveal::reveal(folder, runner), JelkFileManagerReveal::Route::xdgOpen);
    ASSERT_EQ(runner.requests.size(), 2u);
    for (const auto& request : runner.requests) {
        EXPECT_EQ(request.executable.filename(), "xdg-open");
        EXPECT_EQ(request.arguments, std::vector<std::string>{folder.string()});
    }
    // The space becomes %20, ü its two UTF-8 bytes C3 BC, and '#' becomes %23 because it would
    // otherwise start a fragment. Slashes stay.
    EXPECT_EQ(JelkFileManagerReveal::fileURI("/tmp/a b/ü#x"), "file:///tmp/a%20b/%C3%BC%23x");

    if (bus) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ::setenv("PATH", path.c_str(), 1);
}

namespace {

// org.freedesktop.FileManager1 on the session bus, recording the calls it gets.
class StandInFileManager {
public:
    // Registers the object before it requests the name, so a client that sees the name also finds
    // the methods. The thread starts last; from then until the join it alone uses bus_. False
    // means the test should be skipped.
    bool start() {
        if (sd_bus_open_user(&bus_) < 0) {
            return false;
        }
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                     vtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) < 0) {
            return false;
        }
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) == 0) {
                    // The wait is in microseconds: an idle loop looks at stop_ again after 20 ms.
                    sd_bus_wait(bus_, 20000);
                }
            }
        });
        return true;
    }
    // Joins before closing, since the loop thread still uses bus_. If start() failed there is no
    // thread to join.
    ~StandInFileManager() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }

private:
    static int handle(sd_bus_message* message, void* data, sd_bus_error*) {
        auto* self = static_cast<StandInFileManager*>(data);
        char** uris = nullptr;
        const char* startup = nullptr;
        if (sd_bus_message_read_strv(message, &uris) < 0 || sd_bus_message_read(message, "s", &startup) < 0) {
            return -EINVAL;
        }
        std::vector<std::string> list;
        // The array and its strings were allocated for the caller, so both are freed here.
        for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
            list.emplace_back(*uri);
            free(*uri);
        }
        free(uris);
        {
            // Recorded before the reply goes out, so a caller that has its answer finds the call
            // in calls_.
            std::lock_guard guard(self->mutex_);
            self->calls_.emplace_back(sd_bus_message_get_member(message), list);
        }
        return sd_bus_reply_method_return(message, "");
    }
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowItems",
                      "as"
                      "s",
                      "", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ShowFolders",
                      "as"
                      "s",
                      "", handle, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
};

} // namespace

TEST(JelkFileManagerReveal, AsksTheDesktopFileManagerOverTheSessionBus) {
    // A bus of the test's own: it claims the file manager's well-known name.
    TestSupport::PrivateSessionBus sessionBus;
    if (!sessionBus.running()) {
        GTEST_SKIP() << "needs dbus-daemon to run a private bus";
    }
    // Declared after the bus and so destroyed before it: the loop thread ends while the daemon
    // still runs.
    StandInFileManager fileManager;
    if (!fileManager.start()) {
        GTEST_SKIP() << "cannot own org.freedesktop.FileManager1 on this session bus";
    }
    TemporaryDirectory root;
    const fs::path folder = root.path() / "log files";
    fs::create_directories(folder);
    JelkFileIO::writeAtomically(folder / "harbrix.log", "");

    class NoRunner final : public JelkProcessRunning {
    public:
        JelkProcessResult run(const JelkProcessRequest&) override {
            ADD_FAILURE() << "xdg-open must not run while a file manager answers";
            return {};
        }
    } runner;
    EXPECT_EQ(JelkFileManagerReveal::reveal(folder / "harbrix.log", runner),
              JelkFileManagerReveal::Route::fileManagerBus);
    EXPECT_EQ(JelkFileManagerReveal::reveal(folder, runner), JelkFileManagerReveal::Route::fileManagerBus);
    const std::string uri = "file://" + (root.path() / "log%20files").string();
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"ShowItems", {uri + "/harbrix.log"}},
        {"ShowFolders", {uri}},
    };
    // A file is selected with ShowItems, a folder opened with ShowFolders, in the order of the two
    // calls.
    EXPECT_EQ(fileManager.calls(), expected);
}
