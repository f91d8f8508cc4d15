#pragma once

// Real processes of this test program, each holding one connection to a loopback listener, for a studio that
// captures them with the live monitor from the machine's socket table and reads their real start times: a program
// whose processes come and go, as a user's script or cron job does. The studio's capture lists those connections
// only: the machine's other sockets would raise alerts of their own.

#include "HarbrixApp/ViewModels/BrixStudioEnvironment.h"
#include "HarbrixCore/Platform/DesktopApplications.h"
#include "HarbrixCore/Platform/HostNameResolver.h"
#include "HarbrixCore/Platform/ProcessIdentity.h"
#include "HarbrixCore/Services/LiveCapture/SocketSampling.h"
#include "HarbrixCore/Services/LiveSocketMonitorService.h"
#include "TestSupport/LoopbackSockets.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestSupport {

class ConnectingChildren {
public:
    ConnectingChildren() = default;
    ~ConnectingChildren() { endAll(); }
    ConnectingChildren(const ConnectingChildren&) = delete;
    ConnectingChildren& operator=(const ConnectingChildren&) = delete;

    // Why this machine cannot run them; empty when it can.
    std::string unavailable() const {
        if (!NativeSocketSampler().sample()) {
            return "netlink sock_diag is not available here";
        }
        return listener_.isOpen() ? std::string() : "no loopback listener";
    }
    // The port the children connect to.
    std::uint16_t port() const { return listener_.port(); }

    // Makes a studio's environment capture the children's connections with the live monitor (on a native sampler of
    // its own) and read real start times.
    void captureInto(BrixStudioEnvironment& environment) const {
        environment.processStartTime = [](std::int32_t pid) { return readProcessStartTime(pid); };
        environment.captureSource =
            std::make_shared<BrixLiveSocketCaptureSource>(std::make_shared<LiveSocketMonitorService>(
                nullptr, LiveSocketMonitorOptions{.samplers = {std::make_shared<Sampler>(port(), held_)},
                                                  .resolver = std::make_shared<NoNames>(),
                                                  .applications = std::make_shared<DesktopApplicationIndex>(
                                                      std::vector<std::filesystem::path>{})}));
    }

    // A new process of this program that connects to the listener and holds the connection until it is ended.
    pid_t start() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return -1;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            const int client = listener_.connectClient();
            sockaddr_storage own{};
            socklen_t ownLength = sizeof own;
            std::uint16_t port = 0;
            if (client >= 0 && ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0) {
                port = ntohs(reinterpret_cast<const sockaddr_in&>(own).sin_port);
            }
            (void)!::write(ready[1], &port, sizeof port);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        std::uint16_t port = 0;
        const bool told = child > 0 && ::read(ready[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port);
        ::close(ready[0]);
        if (child > 0) {
            children_.push_back(child);
        }
        EXPECT_TRUE(told && port != 0) << "the child did not connect";
        (*held_)[child] = port;
        return child;
    }
    // Ends the process (its connection closes with it) and reaps it: its pid names no process any more. A child
    // ended before is left alone (its pid may name another process by now).
    void end(pid_t child) {
        if (std::find(children_.begin(), children_.end(), child) == children_.end()) {
            return;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::erase(children_, child);
        held_->erase(child);
    }
    void endAll() {
        while (!children_.empty()) {
            end(children_.back());
        }
    }

private:
    // The native sampler's records of the children's connections to the listener.
    class Sampler final : public SocketSampling {
    public:
        Sampler(std::uint16_t port, std::shared_ptr<const std::map<pid_t, std::int64_t>> held)
            : port_(port), held_(std::move(held)) {}
        std::optional<SocketSample> sample() override {
            std::optional<SocketSample> sample = native_.sample();
            if (sample) {
                // A child also holds what it inherited (the listener, any connection an earlier test left open):
                // only the connection it made counts.
                std::erase_if(sample->records, [&](const RawSocketRecord& record) {
                    const auto held = held_->find(record.pid);
                    return held == held_->end() || record.remotePort != port_ || record.localPort != held->second;
                });
            }
            return sample;
        }

    private:
        NativeSocketSampler native_;
        std::uint16_t port_;
        std::shared_ptr<const std::map<pid_t, std::int64_t>> held_;
    };
    class NoNames final : public HostNameResolver {
    public:
        std::optional<std::string> reverseName(const std::string&) override { return std::nullopt; }
        std::vector<std::string> forwardAddresses(const std::string&) override { return {}; }
    };

    TcpListener listener_;
    // Each child's connection's local port.
    std::shared_ptr<std::map<pid_t, std::int64_t>> held_ = std::make_shared<std::map<pid_t, std::int64_t>>();
    std::vector<pid_t> children_;
};

} // namespace TestSupport
