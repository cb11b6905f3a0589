#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace ombrix::server::http {

class Router;

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
    // PEM files; both empty: plain http.
    std::string tlsCertificateFile;
    std::string tlsKeyFile;
    int ioThreads = 2;
    // Connections served at once. Beyond it a new connection is answered 503 (up to a
    // small number at a time) and past that waits in the listen backlog.
    int maxConnections = 4096;
    std::size_t headerLimit = 32 * 1024;
    // From a connection's first byte (or its opening) to the end of the headers.
    std::chrono::milliseconds headerTimeout { std::chrono::seconds(20) };
    // A kept-alive connection with no request coming.
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(75) };
    // The longest pause while a body arrives or a reply leaves.
    std::chrono::milliseconds bodyTimeout { std::chrono::seconds(60) };
    // After SIGTERM or SIGINT (or stop()): how long requests in flight may take.
    std::chrono::milliseconds shutdownGrace { std::chrono::seconds(20) };
    // Where the access-log lines go (accessLogLine's form). Unset: standard error,
    // written off the I/O threads.
    std::function<void(std::string_view line)> accessLog;
};

// The HTTP/1.1 listener and its connections: keep-alive, timeouts, limits, optional
// TLS, the router's dispatch and one access-log line per request. Runs on its own I/O
// threads; handlers run on them as coroutines and hand blocking work to a
// BlockingPool.
class Server {
public:
    Server(ServerOptions options, const Router &router);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the listening socket (and reads the TLS files). Throws std::runtime_error
    // with a sentence naming the cause.
    void listen();
    std::uint16_t port() const;

    // Serves until SIGTERM, SIGINT or stop(): then refuses new connections, closes
    // idle ones, lets requests in flight finish within the grace time and returns.
    void run();
    // Starts the same shutdown from any thread.
    void stop();
    // Requested once the shutdown begins; for long work that should give up.
    std::stop_token stopToken() const;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace ombrix::server::http
