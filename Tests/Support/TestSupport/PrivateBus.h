#pragma once

#include "TestSupport/TemporaryHome.h"

#include <optional>
#include <string>
#include <sys/types.h>

struct sd_bus;

namespace TestSupport {

// A D-Bus daemon of the test's own, so that tests running side by side never meet on one bus. Stopped when
// destroyed.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

    // A new client connection (null on failure).
    sd_bus* connect() const;

private:
    TemporaryDirectory directory_;
    pid_t pid_ = -1;
    std::string address_;
};

// Makes a private bus the session bus of this process (and of the children it starts) while it lives.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return bus_.running(); }
    const std::string& address() const { return bus_.address(); }

private:
    PrivateBus bus_;
    std::optional<std::string> previous_;
};

} // namespace TestSupport
