/*
 * Checks a command-line tool from the outside by starting the executable at HARBRIX_CLI_PATH as a
 * child process and comparing its exit code and output text with fixed expectations. A helper
 * spawns the child with both output streams on pipes, drains them until end of file, then reaps
 * the child and returns the result. The tests cover help and version requests, which must exit
 * with 0, and unknown commands, which must exit with 2.
 */
#include "JelkKit/Utilities/JelkBuildInfo.h"
#include "TestSupport/TemporaryHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ToolRun {
    std::string out;
    std::string err;
    // Stays -1 when the child never started or did not exit normally, so it cannot match a real
    // exit code of 0 to 255.
    int status = -1;
};

// Runs the real tool with an argument vector and collects both output streams and the exit code.
ToolRun runTool(const std::vector<std::string>& arguments) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec drops the original pipe descriptors in the child, while the dup2 copies on 1
    // and 2 lack the flag and survive.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Owns the characters that argv points into, so it must be complete before the pointers are
    // taken and must outlive the spawn call.
    std::vector<std::string> storage{HARBRIX_CLI_PATH};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, HARBRIX_CLI_PATH, &actions, nullptr, argv.data(), environ);
    // The parent's write ends have to be closed before reading, or the pipes would never report
    // end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "spawn failed";
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return run;
    }
    // Both pipes are watched together because a child blocked on one full pipe would never finish
    // writing the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A closed pipe with no data left may report POLLHUP alone; the read then returns 0
            // and retires the entry.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors and clears their revents.
                    fds[i].fd = -1;
                    --open;
                } else {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string usage = "Harbrix CLI (harbrix) — Headless Application Firewall CLI\n"
                          "\n"
                          "USAGE:\n"
                          "  harbrix status [--json]\n"
                          "  harbrix lockdown [on|off|toggle] [--json]\n"
                          "  harbrix mode <alert|silentAllow|silentDeny|lockdown> [--json]\n"
                          "  harbrix profile <name> [--json]\n"
                          "  harbrix block <process-name> [--json]\n"
                          "  harbrix --version\n";

} // namespace

TEST(HarbrixCLIUsage, HelpAndVersionPrintTheirFixedTexts) {
    TestSupport::TemporaryHome home;
    const std::string version =
        "harbrix v" JELK_BUILD_SHORT_VERSION " (" JELK_BUILD_NUMBER ") (Quillmoss Headless Firewall CLI)\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{}, usage},
        {{"--help"}, usage},
        {{"HELP"}, usage},
        {{"-h", "--json"}, usage},
        {{"--version"}, version},
        {{"-V"}, version},
        {{"version", "--json"}, version},
    };
    for (const auto& c : cases) {
        // front() is undefined on an empty vector, hence the separate label.
        SCOPED_TRACE(c.arguments.empty() ? "no arguments" : c.arguments.front());
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

TEST(HarbrixCLIUsage, UnknownCommandIsAUsageError) {
    TestSupport::TemporaryHome home;
    // The capital F shows that the command is lowercased before it is reported.
    const ToolRun plain = runTool({"Frobnicate"});
    EXPECT_EQ(plain.status, 2);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "Error: Unknown command 'frobnicate'. Run `harbrix --help`.\n");

    // "--json" in the command position is itself the unknown command, and switches on JSON output.
    const ToolRun json = runTool({"--json"});
    EXPECT_EQ(json.status, 2);
    // In JSON mode the error object goes to standard output, ending in a newline.
    EXPECT_EQ(json.out, R"({"error":"Unknown command '--json'. Run `harbrix --help`.","ok":false,)"
                        R"("summary":"Unknown command '--json'. Run `harbrix --help`."})"
                        "\n");
    const ToolRun slash = runTool({"a/b", "--json"});
    // The raw string holds a real backslash: a/b must appear as a\/b in the JSON.
    EXPECT_NE(slash.out.find(R"(Unknown command 'a\/b'.)"), std::string::npos) << slash.out;
}
