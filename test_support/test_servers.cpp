// Starting and stopping the real servers of the HTTP client's tests.
#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pano::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot make a socket");
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

void requireProgram(const char* path, const char* package)
{
    if (std::string(path).empty() || ::access(path, X_OK) != 0)
        throw std::runtime_error(std::string("this test needs ") + package + " installed (program not found: \"" +
                                 path + "\")");
}

// Waits for the server's port; a server that exited or never listened fails the
// test with what it logged.
void awaitServer(ChildProcess& process, std::uint16_t port, const std::string& name, const fs::path& log)
{
    if (waitForPort(port) && process.running())
        return;
    throw std::runtime_error(name + " did not start on port " + std::to_string(port) + ":\n" + fileText(log));
}

} // namespace

std::uint16_t freePort()
{
    Socket socket;
    sockaddr_in address = loopback(0);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    socklen_t length = sizeof address;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool waitForPort(std::uint16_t port, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        Socket socket;
        const sockaddr_in address = loopback(port);
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& output)
{
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed, and Qt has threads running.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string outputPath = output.string();
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("cannot fork");
    if (m_pid == 0) {
        // No server outlives a test process that crashed or was killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    if (!running())
        return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

int ChildProcess::wait()
{
    int status = 0;
    if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
        return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Runs a program to its end, its output going to a file; a failure fails the test with
// that output.
void runToEnd(const std::vector<std::string>& argv, const fs::path& output)
{
    if (ChildProcess(argv, output).wait() != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed:\n" + fileText(output));
}

} // namespace

LocalCa::LocalCa()
{
    requireProgram(PANO_OPENSSL, "openssl");
    const fs::path dir = m_dir.path();
    const fs::path log = dir / "openssl.log";
    const std::string openssl = PANO_OPENSSL;
    const std::vector<std::string> ellipticKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    runToEnd(with(with({openssl, "req", "-x509"}, ellipticKey),
                  {"-keyout", (dir / "ca.key").string(), "-out", certificate().string(), "-days", "7", "-subj",
                   "/CN=pano test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                   "keyUsage=critical,keyCertSign,cRLSign"}),
             log);
    runToEnd(with(with({openssl, "req"}, ellipticKey),
                  {"-keyout", serverKey().string(), "-out", (dir / "server.csr").string(), "-subj", "/CN=127.0.0.1"}),
             log);
    writeFile(dir / "server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                  "extendedKeyUsage=serverAuth\n");
    runToEnd({openssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", certificate().string(), "-CAkey",
              (dir / "ca.key").string(), "-CAcreateserial", "-out", serverCertificate().string(), "-days", "7",
              "-extfile", (dir / "server.ext").string()},
             log);
}

Nginx::Nginx(const fs::path& root, const NginxSettings& settings)
{
    requireProgram(PANO_NGINX, "nginx");
    m_port = freePort();
    m_tls = settings.tls != nullptr;
    const std::string dir = m_dir.path().string();
    // nginx before 1.25 turns HTTP/2 on per listening socket; later ones still take it.
    std::string listen = "127.0.0.1:" + std::to_string(m_port);
    if (m_tls)
        listen += settings.http2 ? " ssl http2" : " ssl";
    std::string extra;
    if (m_tls)
        extra += "    ssl_certificate " + settings.tls->serverCertificate().string() + ";\n" +
                 "    ssl_certificate_key " + settings.tls->serverKey().string() + ";\n";
    if (!settings.tilesPrefix.empty())
        extra += "    location ^~ " + settings.tilesPrefix + " { proxy_pass " + settings.tilesUpstream + "; }\n";
    std::ostringstream config;
    // One process in the foreground: the test owns its life. Every path nginx would
    // otherwise take from its build defaults points into the temporary directory.
    config << "daemon off;\n"
           << "master_process off;\n"
           << "worker_processes 1;\n"
           << "pid " << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/error.log info;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n"
           << "  log_format probe '$request_uri via=[$http_via]';\n"
           << "  access_log " << dir << "/access.log probe;\n"
           << "  client_body_temp_path " << dir << "/client_body;\n"
           << "  proxy_temp_path " << dir << "/proxy;\n"
           << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
           << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
           << "  scgi_temp_path " << dir << "/scgi;\n"
           << "  types { text/plain txt; image/jpeg jpg; }\n"
           << "  default_type application/octet-stream;\n"
           << "  server {\n"
           << "    listen " << listen << ";\n"
           << "    root " << root.string() << ";\n"
           << extra << "    location = /moved { return 301 /pano.txt; }\n"
           << "    location = /loop { return 302 /loop; }\n"
           << "  }\n"
           << "}\n";
    writeFile(m_dir.path() / "nginx.conf", config.str());
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{PANO_NGINX, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
        m_dir.path() / "output.log");
    awaitServer(*m_process, m_port, "nginx", m_dir.path() / "error.log");
}

std::string Nginx::url(const std::string& path) const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

std::string Nginx::waitForRequest(const std::string& uri) const
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        std::istringstream log(fileText(m_dir.path() / "access.log"));
        for (std::string line; std::getline(log, line);)
            if (line.rfind(uri + " via=", 0) == 0)
                return line;
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(20ms);
    }
}

Tinyproxy::Tinyproxy()
{
    requireProgram(PANO_TINYPROXY, "tinyproxy");
    m_port = freePort();
    std::ostringstream config;
    // Run as whoever runs the test: without User and Group it keeps the current user
    // (and says so in its log) instead of switching to an account that may not exist.
    config << "Port " << m_port << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 30\n"
           << "LogFile \"" << (m_dir.path() / "tinyproxy.log").string() << "\"\n"
           << "LogLevel Info\n"
           << "MaxClients 64\n"
           << "Allow 127.0.0.1\n";
    writeFile(m_dir.path() / "tinyproxy.conf", config.str());
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{PANO_TINYPROXY, "-d", "-c", (m_dir.path() / "tinyproxy.conf").string()},
        m_dir.path() / "output.log");
    awaitServer(*m_process, m_port, "tinyproxy", m_dir.path() / "tinyproxy.log");
}

ProxySettings Tinyproxy::settings() const
{
    return {"127.0.0.1", std::to_string(m_port)};
}

std::string Tinyproxy::log() const
{
    return fileText(m_dir.path() / "tinyproxy.log");
}

bool Tinyproxy::waitForLog(const std::string& text) const
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace pano::testing
