// Starting and stopping the real servers of the HTTP client's and the viewer's tests.
#include "test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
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

// Port and address go in network byte order, so callers pass a plain port number and convert back
// with ntohs when they read one. Port 0 is allowed and asks the kernel to choose a port at bind.
sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Owns one TCP socket for the length of a scope, so the early returns and throws in the functions
// below cannot leak it. Copying is off because two owners would close the same descriptor twice.
class Socket {
public:
    // SOCK_CLOEXEC keeps the descriptor out of the programs that ChildProcess starts; an inherited
    // copy would hold the connection open after this side closed it.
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

// Why the program cannot be run, or empty when it can.
std::string missingProgram(const char* path, const char* package)
{
    // The path is used as it stands, without a PATH search, which matches the execv and execve
    // calls in ChildProcess. The reason is returned, not thrown, so missingVips and
    // missingIiifServer can hand it to a test; requireProgram turns it into an exception.
    if (!std::string(path).empty() && ::access(path, X_OK) == 0)
        return {};
    return std::string("this test needs ") + package + " installed (program not found: \"" + path + "\")";
}

void requireProgram(const char* path, const char* package)
{
    if (const std::string missing = missingProgram(path, package); !missing.empty())
        throw std::runtime_error(missing);
}

// Waits for the server's port; a server that exited or never listened fails the
// test with what it logged.
void awaitServer(ChildProcess& process, std::uint16_t port, const std::string& name, const fs::path& log)
{
    // An open port alone does not prove that this server answers: another program may have taken
    // the number after freePort, so the child must also still be running. waitForPort does not
    // watch the process, so a server that exits at once is reported only after the full wait.
    if (waitForPort(port) && process.running())
        return;
    // The log is copied into the message because the exception leaves the server's constructor,
    // and unwinding then stops the process and deletes the temporary directory with the log in it.
    throw std::runtime_error(name + " did not start on port " + std::to_string(port) + ":\n" + fileText(log));
}

} // namespace

// Binds to port 0, lets the kernel pick, and reads the choice back with getsockname. The socket
// closes on return, which frees the number for the server but also reserves nothing, so the server
// should be started right after the call.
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

// Polls by connecting and closing again without sending a byte, so the server sees a short empty
// connection. The deadline is checked after an attempt, so even a bound of 0 tries once.
bool waitForPort(std::uint16_t port, int boundMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
        // Each attempt needs a new socket, since the state of one whose connect failed is
        // unspecified.
        Socket socket;
        const sockaddr_in address = loopback(port);
        if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// argv must hold at least the program's full path, and it becomes args[0]. The pointer arrays
// refer to the caller's strings, which stay valid through the fork because the child gets a copy
// of the memory. A program that cannot be executed is not reported here: the child exits with 127,
// which finish() returns.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& output,
                           const std::optional<std::vector<std::string>>& environment)
{
    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed, and Qt has threads running.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The exec calls find the end of the arguments, and of the environment, by a null pointer.
    args.push_back(nullptr);
    std::vector<char*> variables;
    if (environment) {
        for (const std::string& variable : *environment)
            variables.push_back(const_cast<char*>(variable.c_str()));
        variables.push_back(nullptr);
    }
    const std::string outputPath = output.string();
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid < 0)
        throw std::runtime_error("cannot fork");
    if (m_pid == 0) {
        // No server outlives a test process that crashed or was killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal will never come, but the
        // child already has another parent and leaves here. Linux ties that signal to the thread
        // that forked, so a ChildProcess has to be made on a thread that lives as long as the
        // program is needed.
        if (::getppid() != parent)
            ::_exit(127);
        // O_APPEND lets several programs share one log in turn, as the openssl runs of LocalCa do.
        // When the file cannot be opened, the child keeps the test's own output and still runs.
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        if (environment)
            ::execve(args[0], args.data(), variables.data());
        else
            ::execv(args[0], args.data());
        ::_exit(127);
    }
}

// Asks with SIGTERM first and polls for up to five seconds, then uses SIGKILL, which cannot be
// ignored. Each path that ends the program also waits for it, so no zombie is left.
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

// Not a pure query: when the program has ended, this reaps it and keeps its status in m_status for
// finish().
bool ChildProcess::running()
{
    if (m_pid <= 0)
        return false;
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        // Once reaped, the process id may be given to another process, so it is dropped to keep
        // the destructor from signalling a stranger.
        m_pid = -1;
        return false;
    }
    return true;
}

// Can be called after running() has already reaped the program: the loop is then skipped and the
// saved status is used. An exit with 3 gives 3, and an end by SIGKILL, signal 9, gives 128 + 9 =
// 137.
int ChildProcess::finish()
{
    while (m_pid > 0) {
        if (::waitpid(m_pid, &m_status, 0) == m_pid)
            m_pid = -1;
        else if (errno != EINTR)
            throw std::runtime_error("cannot wait for a child process");
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
}

namespace {

// Runs a program to its end, its output going to a file; a failure fails the test with
// that output.
void runToEnd(const std::vector<std::string>& argv, const fs::path& output)
{
    // argv needs at least two entries, as the message names the program and its subcommand. The
    // temporary ChildProcess lives to the end of the condition, and finish() has reaped it by
    // then.
    if (ChildProcess(argv, output).finish() != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed:\n" + fileText(output));
}

} // namespace

// Works in three steps that depend on each other: a self-signed authority, then a server key with
// a signing request, then the server certificate signed with the authority's key. Any step that
// fails throws with the log, which by then also holds the output of the steps before it.
LocalCa::LocalCa()
{
    requireProgram(PANO_OPENSSL, "openssl");
    const fs::path dir = m_dir.path();
    const fs::path log = dir / "openssl.log";
    const std::string openssl = PANO_OPENSSL;
    // -nodes leaves the keys unencrypted; otherwise openssl would ask for a passphrase, and nginx
    // would need it to load the server key.
    const std::vector<std::string> ellipticKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Takes its first list by value, so the shared key options are appended to a copy and both
    // requests can use them.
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
    // The extensions are given when signing, because openssl x509 -req does not take them from the
    // request by default. The address must be in subjectAltName as an IP entry, since clients
    // check an address against that and not against the CN.
    writeFile(dir / "server.ext", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                  "extendedKeyUsage=serverAuth\n");
    runToEnd({openssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", certificate().string(), "-CAkey",
              (dir / "ca.key").string(), "-CAcreateserial", "-out", serverCertificate().string(), "-days", "7",
              "-extfile", (dir / "server.ext").string()},
             log);
}

// Writes a whole configuration, starts nginx on it and returns only when the port accepts
// connections, so a test can send requests at once. The settings are used during construction and
// not kept.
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
    // The ^~ makes this prefix win over regular expression locations. As long as tilesUpstream has
    // no path, nginx passes the request path on unchanged: with the prefix /tiles/, a request for
    // /tiles/a.jpg asks the upstream for /tiles/a.jpg too.
    if (!settings.tilesPrefix.empty())
        extra += "    location ^~ " + settings.tilesPrefix + " { proxy_pass " + settings.tilesUpstream + "; }\n";
    // The probe log format below and waitForRequest belong together: the search relies on the URI
    // being first in the line, followed by " via=". The given locations are inserted as raw text,
    // so they must be complete directives.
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
           << settings.locations << "  }\n"
           << "}\n";
    writeFile(m_dir.path() / "nginx.conf", config.str());
    // -e names the error log for messages that come before the configuration has been read.
    // m_process is declared after m_dir and so destroyed before it, which stops nginx before its
    // directory is deleted.
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{PANO_NGINX, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"},
        m_dir.path() / "output.log");
    awaitServer(*m_process, m_port, "nginx", m_dir.path() / "error.log");
}

// path must begin with "/", as it follows the port directly. The host is the literal address
// because that is the name in LocalCa's certificate.
std::string Nginx::url(const std::string& path) const
{
    return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

// Reads the whole log again at each poll. The log is never cleared, so an earlier request for the
// same URI counts as well. uri has to include the query string, if there was one, because nginx
// logs the URI as it was requested.
std::string Nginx::waitForRequest(const std::string& uri) const
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        std::istringstream log(fileText(m_dir.path() / "access.log"));
        // The " via=" in the comparison ends the URI, so that a search for /a does not find a
        // request for /a.jpg.
        for (std::string line; std::getline(log, line);)
            if (line.rfind(uri + " via=", 0) == 0)
                return line;
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(20ms);
    }
}

// Follows the same steps as Nginx: choose a port, write the configuration, start, and wait. The -d
// option keeps tinyproxy in the foreground; if it went to the background, the ChildProcess would
// see its own child exit and lose hold of the proxy.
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

// Searches everything logged since the proxy started, so text left by an earlier request matches
// too. The log is read at least once before the deadline is looked at.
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

// Splits the address by hand, sends one request, reads until the server closes, and only then
// takes the reply apart. Redirects are not followed, so a 301 comes back as the status.
LoopbackResponse loopbackGet(const std::string& url)
{
    const std::string prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix))
        throw std::runtime_error("not a loopback http address: " + url);
    const std::size_t slash = url.find('/', prefix.size());
    const std::string portText = url.substr(prefix.size(), slash - prefix.size());
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so the end check turns down "80a",
    // and a number above 65535 fails as out of range for the 16-bit port.
    if (error != std::errc() || end != portText.data() + portText.size() || port == 0)
        throw std::runtime_error("no port in " + url);
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);

    Socket socket;
    // A server that stops answering fails the test instead of hanging it.
    const timeval bound{10, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // The timeouts are set before this point because on Linux the send timeout also bounds
    // connect.
    const sockaddr_in address = loopback(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect for " + url);
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + portText + "\r\nConnection: close\r\n\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
        // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the server into an error here, where SIGPIPE would end the whole test program.
        const ssize_t n = ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("cannot send the request for " + url);
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    for (char buffer[65536];;) {
        // 0 means the server closed the connection, which marks the end of the response. A
        // negative result is an error or the timeout, and the part already received is discarded.
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n == 0)
            break;
        if (n < 0)
            throw std::runtime_error("no whole response for " + url);
        reply.append(buffer, static_cast<std::size_t>(n));
    }

    const std::size_t headerEnd = reply.find("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the status is the three characters from index 9, so a reply needs at
    // least 12 characters for the substr below to get all of them.
    if (headerEnd == std::string::npos || !reply.starts_with("HTTP/1.") || reply.size() < 12)
        throw std::runtime_error("no HTTP response for " + url);
    LoopbackResponse response;
    response.status = std::atoi(reply.substr(9, 3).c_str());
    response.body = reply.substr(headerEnd + 4);
    std::istringstream headers(reply.substr(0, headerEnd));
    std::optional<std::size_t> length;
    for (std::string line; std::getline(headers, line);) {
        // getline splits at the line feed and leaves the carriage return. The last header line has
        // none, because the text was cut just before the blank line.
        if (line.ends_with('\r'))
            line.pop_back();
        const std::size_t colon = line.find(':');
        // Skips lines that are not name and value, such as a status line without a colon.
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Header names are case-insensitive, so they are compared in lower case. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = line.substr(line.find_first_not_of(' ', colon + 1));
        if (name == "content-type")
            response.contentType = value;
        else if (name == "content-length")
            length = static_cast<std::size_t>(std::stoull(value));
    }
    // A connection that closes early looks like a normal end to the read loop, so the announced
    // length is what exposes a cut-off body. Without a Content-Length, the body is taken as it
    // came.
    if (length && *length != response.body.size())
        throw std::runtime_error("the body of " + url + " has " + std::to_string(response.body.size()) +
                                 " bytes, not the " + std::to_string(*length) + " announced");
    return response;
}

namespace {

// Runs vips with the arguments and waits for it; raises what vips said when it fails.
void runVips(const std::vector<std::string>& arguments)
{
    // The arguments go to vips as separate strings without a shell, so file names with spaces need
    // no quoting. The log lives in a directory of this call and is gone afterwards, which is why
    // its text goes into the exception.
    requireProgram(PANO_VIPS, "vips (libvips-tools)");
    const TempDir dir;
    std::vector<std::string> argv{PANO_VIPS};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess vips(argv, dir.path() / "vips.log");
    if (vips.finish() == 0)
        return;
    std::string command;
    for (const std::string& arg : argv)
        command += arg + " ";
    throw std::runtime_error(command + "failed:\n" + fileText(dir.path() / "vips.log"));
}

} // namespace

std::string missingVips()
{
    return missingProgram(PANO_VIPS, "vips (libvips-tools)");
}

void makePyramidalTiff(const fs::path& picture, const fs::path& tiff)
{
    runVips({"tiffsave", picture.string(), tiff.string(), "--tile", "--pyramid", "--compression", "jpeg",
             "--tile-width", "256", "--tile-height", "256"});
}

// nginx is started first, on a folder that is still empty, because the IIIF pyramids need its port
// for their ids. The files can be read as soon as vips has written them.
VipsPyramidServer::VipsPyramidServer(const fs::path& picture)
{
    m_nginx = std::make_unique<Nginx>(m_root.path());
    for (const LayoutKind kind : {LayoutKind::DeepZoom, LayoutKind::Zoomify, LayoutKind::Iiif2, LayoutKind::Iiif3}) {
        // The layout's name serves both as the folder and as the value of --layout. descriptorUrl
        // spells the same folders out, so a changed name has to be changed there too.
        const std::string name(layoutName(kind));
        fs::create_directories(m_root.path() / name);
        std::vector<std::string> arguments{"dzsave", picture.string(), (m_root.path() / name / "pic").string(),
                                           "--layout", name};
        if (kind == LayoutKind::Iiif2 || kind == LayoutKind::Iiif3) {
            // The id vips writes is this prefix followed by the pyramid's name.
            arguments.push_back("--id");
            arguments.push_back(m_nginx->url("/" + name));
        }
        runVips(arguments);
    }
}

std::string VipsPyramidServer::descriptorUrl(LayoutKind kind) const
{
    switch (kind) {
    case LayoutKind::DeepZoom: return m_nginx->url("/dz/pic.dzi");
    case LayoutKind::Zoomify: return m_nginx->url("/zoomify/pic/ImageProperties.xml");
    case LayoutKind::Iiif2: return m_nginx->url("/iiif/pic/info.json");
    case LayoutKind::Iiif3: return m_nginx->url("/iiif3/pic/info.json");
    case LayoutKind::Own: break;
    }
    throw std::runtime_error("vips makes no pyramid of the own layout");
}

std::string missingIiifServer()
{
    // Reports the first program that is missing; when both are, spawn-fcgi is named only after
    // iipsrv has been installed.
    for (const std::string& missing :
         {missingProgram(PANO_IIPSRV, "iipsrv (iipimage-server)"), missingProgram(PANO_SPAWN_FCGI, "spawn-fcgi")})
        if (!missing.empty())
            return missing;
    return {};
}

// Starts the image server first and nginx last, since the nginx configuration contains the image
// server's port. With iipsrv already listening, the freePort call inside Nginx cannot return the
// same number.
IiifServer::IiifServer(const fs::path& images)
{
    requireProgram(PANO_IIPSRV, "iipsrv (iipimage-server)");
    requireProgram(PANO_SPAWN_FCGI, "spawn-fcgi");
    m_port = freePort();
    const std::string dir = m_dir.path().string();
    // iipsrv takes its settings from its environment alone. spawn-fcgi without a fork
    // binds the port and becomes iipsrv, so the process is the server itself.
    const std::vector<std::string> environment{
        "LOGFILE=" + dir + "/iipsrv.log",
        "VERBOSITY=2",
        "FILESYSTEM_PREFIX=" + (images / "").string(),
        "MEMCACHED_SERVERS=",
    };
    // The image folder is passed with a trailing "/" because iipsrv puts the prefix straight
    // before the file name: /tmp/x and pic.tif would otherwise become /tmp/xpic.tif. Everything
    // after "--" is the command that spawn-fcgi turns into.
    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{PANO_SPAWN_FCGI, "-n", "-a", "127.0.0.1", "-p",
                                                                        std::to_string(m_port), "--", PANO_IIPSRV},
                                               m_dir.path() / "output.log", environment);
    // The message uses output.log, as spawn-fcgi writes its own errors there, for instance when it
    // cannot bind the port.
    awaitServer(*m_process, m_port, "spawn-fcgi with iipsrv", m_dir.path() / "output.log");
    std::ostringstream location;
    location << "    location = /fcgi-bin/iipsrv.fcgi {\n"
             << "      fastcgi_pass 127.0.0.1:" << m_port << ";\n"
             << "      fastcgi_param QUERY_STRING $query_string;\n"
             << "      fastcgi_param REQUEST_METHOD $request_method;\n"
             << "      fastcgi_param REQUEST_URI $request_uri;\n"
             << "      fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
             << "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
             << "      fastcgi_param HTTP_HOST $http_host;\n"
             << "    }\n";
    m_nginx = std::make_unique<Nginx>(m_dir.path(), NginxSettings{.locations = location.str()});
}

// The name is inserted without escaping, so it must already be fit for a query string. infoUrl
// appends /info.json to it, which therefore travels in the query and not in the path.
std::string IiifServer::serviceUrl(const std::string& file) const
{
    return m_nginx->url("/fcgi-bin/iipsrv.fcgi?IIIF=" + file);
}

std::string IiifServer::log() const
{
    return fileText(m_dir.path() / "iipsrv.log");
}

} // namespace pano::testing
