/*
 * Starts a dbus-daemon with its socket in a temporary directory and opens sd-bus connections to
 * it. The constructor reads the address that the daemon prints into a pipe, connect() uses that
 * address, and the destructor terminates the child and reaps it. PrivateSessionBus points
 * DBUS_SESSION_BUS_ADDRESS at such a bus for its lifetime, then puts the earlier state back.
 */
#include "TestSupport/PrivateBus.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace TestSupport {

PrivateBus::PrivateBus() {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return;
    }
    const std::string listen = "--address=unix:path=" + (directory_.path() / "bus").string();
    std::vector<std::string> arguments = {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                          "--nopidfile",          listen,      "--print-address=1"};
    std::vector<char*> argv;
    // argv borrows the strings' buffers, so arguments must stay unchanged until posix_spawn() has
    // returned.
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 loses close-on-exec, so the daemon keeps it as standard output
    // while both original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // The daemon prints its address once it listens.
    std::string line;
    pollfd fd{output[0], POLLIN, 0};
    char c = 0;
    // Stops at the newline, after 5 seconds without a byte, or at end of file when the daemon
    // exits. End of file can arrive only because the parent has closed its own write end.
    while (pid_ > 0 && ::poll(&fd, 1, 5000) > 0 && ::read(output[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(output[0]);
    address_ = line;
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

sd_bus* PrivateBus::connect() const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        return nullptr;
    }
    // Marking the connection as a bus client makes sd_bus_start() send the Hello call that a
    // message bus expects first.
    if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

PrivateSessionBus::PrivateSessionBus() {
    // Copied because a later setenv() may invalidate the pointer; previous_ stays empty when the
    // variable was unset, and the destructor then unsets it.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        previous_ = old;
    }
    if (bus_.running()) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
}

PrivateSessionBus::~PrivateSessionBus() {
    if (previous_) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

} // namespace TestSupport
