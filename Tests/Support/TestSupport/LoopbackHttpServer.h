#pragma once

#include <httplib.h>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace TestSupport {

// A real HTTP server on 127.0.0.1 with a port the system picks, for tests of the kit's HTTP client and its users.
// Register handlers on `server()`, then call `start()`. Handlers run on the server's own threads. The server
// stops (and its threads end) when the object is destroyed.
class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    // Serves with the given server, for example an httplib::SSLServer.
    explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> server);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Binds and starts serving; returns when the server accepts connections.
    void start();
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "") const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// A loopback port on which nothing listens (bound once, then released), for "connection refused" cases.
int refusedLoopbackPort();

// Unsets the proxy variables libcurl reads, so that loopback requests never go through a proxy of the machine.
void clearProxyEnvironment();

} // namespace TestSupport
