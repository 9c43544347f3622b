// A local HTTPS server for tests, with a throw-away certificate authority made
// when it starts: it serves a directory on 127.0.0.1 at a free port, logs
// every request path, and can answer a file with a redirect or cut it short.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ktr_test {

// A certificate authority made for one test run (openssl), and optionally a
// server certificate it signed for 127.0.0.1 and localhost.
struct TestCa {
    std::string ca_file;    // the authority's certificate (PEM)
    std::string cert_file;  // the server's certificate, "" when not asked for
    std::string key_file;   // the server's private key
};
// Makes the files in `dir`. False when openssl fails.
bool make_test_ca(const std::string& dir, bool with_server_cert, TestCa* out);

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Makes the authorities and starts serving root(). False on failure.
    bool start(int timeout_ms = 10000);
    void stop();

    int port() const { return port_; }
    // "https://127.0.0.1:<port><path>"; path starts with "/".
    std::string url(const std::string& path) const;
    // The directory served; tests put files here.
    const std::string& root() const { return root_; }
    // The authority that signed the server's certificate, and one that did not.
    const std::string& ca_file() const { return ca_.ca_file; }
    const std::string& other_ca_file() const { return other_ca_.ca_file; }

    // Writes root()/relative.
    void put(const std::string& relative, const std::string& bytes);
    void remove(const std::string& relative);
    // Answers `relative` with a 302 to `location` (until remove(relative + ".redirect")).
    void redirect(const std::string& relative, const std::string& location);
    // Sends only the first `bytes` of `relative`, then closes the connection.
    void cut(const std::string& relative, size_t bytes);

    // The request paths logged since the last clear_requests().
    std::vector<std::string> requests() const;
    void clear_requests();

private:
    std::string dir_;
    std::string root_;
    std::string log_;
    TestCa ca_;
    TestCa other_ca_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 where nothing answers: bound, never listening, and
// held until the object goes, so no one else takes it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace ktr_test
