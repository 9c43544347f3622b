/*
 * Runs a Python HTTPS server script as a child process, with certificates made by the openssl
 * command line. The constructor lays out a temporary directory holding the served root, the
 * request log and two authority folders. start() makes both authorities, spawns the script with
 * the root, the server certificate and key, a port file and the log, then polls until the script
 * writes its port. put, redirect and cut write into the root; redirect and cut write companion
 * files with ".redirect" and ".cut" suffixes. ClosedPort binds a loopback TCP socket that never
 * listens, so it holds a port where nothing answers.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "process.h"

#ifndef KTR_SUPPORT_DIR
#error "KTR_SUPPORT_DIR names the folder of https_server.py"
#endif
#ifndef KTR_PYTHON3
// The default interpreter name is looked up on PATH, because spawn uses posix_spawnp.
#define KTR_PYTHON3 "python3"
#endif

namespace ktr_test {

namespace {

// Runs openssl with a 20 s limit; true only when it finished and exited with 0, so a timeout or a
// signal counts as failure.
bool openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = run(argv, {}, 20000);
    return r.finished && r.exit_code == 0;
}

}  // namespace

// *out is reset first, and each field is set only after its step succeeded: ca_file once the
// authority exists, cert_file and key_file only once the server certificate is signed.
bool make_test_ca(const std::string& dir, bool with_server_cert, TestCa* out) {
    *out = TestCa{};
    const std::string ca_key = dir + "/ca.key", ca = dir + "/ca.pem";
    // EC keys: quick to make, and what a real small deployment would use.
    if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  ca_key, "-out", ca, "-days", "2", "-subj", "/CN=Kestrune test authority", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    out->ca_file = ca;
    if (!with_server_cert) return true;
    const std::string key = dir + "/server.key", csr = dir + "/server.csr", cert = dir + "/server.pem",
                      ext = dir + "/server.ext";
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                          "basicConstraints=CA:FALSE\n"
                          "extendedKeyUsage=serverAuth\n";
    // The server key and signing request are made first, then signed by the authority with serial
    // 2 for two days.
    if (!openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", csr,
                  "-subj", "/CN=localhost"}) ||
        !openssl({"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "2", "-days", "2",
                  "-extfile", ext, "-out", cert}))
        return false;
    out->cert_file = cert;
    out->key_file = key;
    return true;
}

HttpsServer::HttpsServer() {
    dir_ = make_temp_dir("https");
    root_ = dir_ + "/www";
    log_ = dir_ + "/requests.log";
    // The two authority folders must exist before start(), because make_test_ca writes into them
    // without creating them.
    for (const std::string& d : {root_, dir_ + "/ca", dir_ + "/other-ca"}) std::filesystem::create_directories(d);
}

HttpsServer::~HttpsServer() {
    stop();
    remove_tree(dir_);
}

bool HttpsServer::start(int timeout_ms) {
    // A server already running is left as it is, with its port and certificates.
    if (pid_ > 0) return true;
    // Both authorities are remade on every start, so a restart after stop() serves a new
    // certificate.
    if (!make_test_ca(dir_ + "/ca", true, &ca_) || !make_test_ca(dir_ + "/other-ca", false, &other_ca_)) return false;
    clear_requests();
    // The port file is deleted before spawning so that a port left by an earlier run is never read
    // as this one's.
    const std::string port_file = dir_ + "/port";
    ::unlink(port_file.c_str());
    pid_ = spawn({KTR_PYTHON3, std::string(KTR_SUPPORT_DIR) + "/https_server.py", root_, ca_.cert_file, ca_.key_file,
                  port_file, log_},
                 {}, "", dir_ + "/server.err");
    if (pid_ <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = read_text_file(port_file);
        // The first non-empty read decides: text that does not parse as a positive number gives
        // false while the child keeps running, and stop() or the destructor ends it.
        if (!text.empty()) {
            port_ = std::atoi(text.c_str());
            return port_ > 0;
        }
        int status = 0;
        // The script exited before writing its port: reap it and fail; its output is in
        // server.err.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No port within the timeout: the child is ended before returning false.
    stop();
    return false;
}

void HttpsServer::stop() {
    if (pid_ <= 0) return;
    // SIGTERM first; wait_for sends SIGKILL if the child is still there after 5 s.
    kill(pid_, SIGTERM);
    int status = 0;
    wait_for(pid_, 5000, &status);
    pid_ = -1;
    // port_ goes back to 0, so url() after stop() names port 0.
    port_ = 0;
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::put(const std::string& relative, const std::string& bytes) {
    // Parent directories are not created, so a `relative` with subdirectories needs them to exist
    // under root().
    std::ofstream(root_ + "/" + relative, std::ios::binary | std::ios::trunc) << bytes;
}

void HttpsServer::remove(const std::string& relative) { ::unlink((root_ + "/" + relative).c_str()); }

void HttpsServer::redirect(const std::string& relative, const std::string& location) {
    put(relative + ".redirect", location);
}

// The byte count is stored as decimal text, e.g. cut("a.bin", 100) writes "100" to a.bin.cut.
void HttpsServer::cut(const std::string& relative, size_t bytes) { put(relative + ".cut", std::to_string(bytes)); }

std::vector<std::string> HttpsServer::requests() const {
    std::vector<std::string> lines;
    // The log is read afresh on every call; blank lines are skipped.
    std::istringstream in(read_text_file(log_));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void HttpsServer::clear_requests() { std::ofstream(log_, std::ios::trunc); }

ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Binding to port 0 lets the kernel choose a free port, which getsockname reads back; if any
    // step fails, port_ stays 0.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
    // Closing the socket releases the port.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ktr_test
