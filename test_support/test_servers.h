// Real servers for the HTTP client's tests: nginx and tinyproxy, each started on a free
// loopback port with its own configuration and logs in a temporary directory, and
// stopped, directory and all, when the test is done with it, also when the test fails;
// and a certificate authority of the test's own for nginx over HTTPS.
#pragma once

#include "http_client.h"
#include "temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pano::testing {

// A loopback port nobody listens on at the moment of the call.
std::uint16_t freePort();

// True once something accepts TCP connections on 127.0.0.1:port; false after boundMs.
bool waitForPort(std::uint16_t port, int boundMs = 5000);

// A program run in the background, its output going to a file. Terminated and reaped
// when this goes away; it also dies with the test process if that is killed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running();
    // Waits for the program to end: its exit status, -1 when it did not exit normally.
    int wait();

private:
    pid_t m_pid = -1;
};

// A certificate authority made for one test (or benchmark) with the openssl program,
// and one server certificate it signed for 127.0.0.1, all as PEM files in a temporary
// directory. Clients trust it only when told to, by its certificate.
class LocalCa {
public:
    LocalCa();
    std::filesystem::path certificate() const { return m_dir.path() / "ca.crt"; }
    std::filesystem::path serverCertificate() const { return m_dir.path() / "server.crt"; }
    std::filesystem::path serverKey() const { return m_dir.path() / "server.key"; }

private:
    TempDir m_dir;
};

// How nginx serves beside the defaults: plain HTTP/1.1 for the files under root.
struct NginxSettings {
    // HTTPS with the server certificate of this authority.
    const LocalCa* tls = nullptr;
    // HTTP/2 as well, which clients choose by ALPN while the TLS connection is made.
    bool http2 = false;
    // Requests for paths that start with tilesPrefix are passed to this loopback
    // address (http://127.0.0.1:PORT) instead, one connection each.
    std::string tilesPrefix = {};
    std::string tilesUpstream = {};
};

// nginx serving the files under root, plus two locations of its own: /moved
// redirects to /pano.txt and /loop redirects to itself. Its access log has one line
// per request, "<uri> via=[<Via header>]", the Via header ("-" when absent) telling
// whether the request came through a proxy.
class Nginx {
public:
    explicit Nginx(const std::filesystem::path& root, const NginxSettings& settings = {});
    // http:// or, with TLS, https:// and the loopback address.
    std::string url(const std::string& path) const;
    // The access log line of the first request for uri; empty when none came within a
    // bound of a few seconds (nginx logs a request just after answering it).
    std::string waitForRequest(const std::string& uri) const;

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    bool m_tls = false;
    std::unique_ptr<ChildProcess> m_process;
};

// tinyproxy accepting loopback clients, logging each request line it forwards.
class Tinyproxy {
public:
    Tinyproxy();
    ProxySettings settings() const;
    std::string log() const;
    // True once the log holds text; false after a bound of a few seconds, as the
    // proxy may write its log a moment after the response went out.
    bool waitForLog(const std::string& text) const;

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace pano::testing
