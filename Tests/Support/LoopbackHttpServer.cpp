#include "TestSupport/LoopbackHttpServer.h"

#include "TestSupport/Waiting.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

LoopbackHttpServer::LoopbackHttpServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

void LoopbackHttpServer::start() {
    // Binding happens on the calling thread, before the serving thread exists, so port_ is set for
    // url() and a failed bind is thrown to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("could not bind a loopback test server");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already takes connections; stop() needs the serving thread to have begun, which it does not tell.
    if (!waitUntil([this] { return server_->is_running(); })) {
        throw std::runtime_error("the loopback test server did not start serving");
    }
}

void LoopbackHttpServer::stop() {
    // Joinable only between start() and the first stop(), so a repeated call, or one without
    // start(), does nothing.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int refusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then fills in the number.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("could not reserve a loopback port");
    }
    ::close(fd);
    // The socket was bound but never listened, so connections to this port are refused as long as
    // no other process takes it.
    return ntohs(address.sin_port);
}

void clearProxyEnvironment() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
}

} // namespace TestSupport
