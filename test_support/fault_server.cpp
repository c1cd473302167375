// The misbehaving loopback HTTP server of the HTTP client's tests, on plain POSIX
// sockets: one thread accepts, one thread per connection answers.
#include "fault_server.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace pano::testing {

namespace {

using namespace std::chrono_literals;

// Long enough for any client under test to give up first, short enough that a client
// that never does cannot hang the test run.
constexpr int waitBoundMs = 20000;

// Builds a whole answer in one string. Each line in headers must bring its own "\r\n", since
// Content-Length is appended directly after it; an empty string adds no line. The length is that
// of body as given, so "fine" announces 4.
std::string response(const std::string& status, const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::string htmlPage(const std::string& title)
{
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

// Reads up to the end of the request's headers; returns the path of its request line,
// or an empty string when the client went away first.
std::string readRequestPath(int fd, int stopFd)
{
    std::string request;
    char buffer[4096];
    // The blank line that ends the headers may arrive split over several reads, so the search runs
    // over everything gathered so far. A client that never sends it is cut off once 64 KiB have
    // come in.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        // The stop pipe is watched beside the socket, so the server's destructor can end this wait
        // early.
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, waitBoundMs) <= 0 || fds[1].revents)
            return {};
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return {};
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // For "GET /ok HTTP/1.1" the spaces are at 3 and 7, so the path is the 3 characters from 4 on:
    // "/ok". Without a space, first + 1 wraps round to 0 and the second search also fails, which
    // the check below catches.
    const auto first = request.find(' ');
    const auto second = request.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    return request.substr(first + 1, second - first - 1);
}

} // namespace

FaultServer::FaultServer()
{
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    // The address leaves the port at 0, so the system picks a free one; getsockname then writes
    // the chosen port back into address.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listener);
        ::close(m_stopPipe[0]);
        ::close(m_stopPipe[1]);
        // A constructor that throws gets no destructor call, hence the closing by hand above. If
        // the socket itself failed, closing -1 merely fails.
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the stop pipe at once. The socket
    // already listens, so url() can be used as soon as the constructor returns.
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// Ends the waits of both kinds: the notification wakes threads blocked on the condition variable,
// the byte in the pipe those blocked in poll. The mutex must be free again before the joins, since
// connection threads take it on their way out.
FaultServer::~FaultServer()
{
    {
        // Set under the mutex, so a thread that has just tested the condition but does not sleep
        // yet cannot miss the notification.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_released.notify_all();
    // Nobody reads this byte, so the pipe stays readable and one write is enough for the acceptor
    // and all connection threads.
    const char stop = 's';
    [[maybe_unused]] const auto written = ::write(m_stopPipe[1], &stop, 1);
    m_acceptor.join();
    // No new connection threads once the acceptor has ended.
    for (std::thread& connection : m_connections)
        connection.join();
    ::close(m_listener);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

// The path must begin with "/", as it directly follows the port.
std::string FaultServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Counts go by the path the client asked for, also when an alias or a listed failure chose the
// answer. A path not yet asked for gives 0.
int FaultServer::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_requests.find(path);
    return it == m_requests.end() ? 0 : it->second;
}

// Counts clients found gone while an answer was being sent or a wait was on. One that closes after
// its complete answer is not counted.
int FaultServer::hangUps(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_hangUps.find(path);
    return it == m_hangUps.end() ? 0 : it->second;
}

// Covers the bodies sent piecewise or trickled, not those that go out in one string with their
// headers. The bytes were taken by the socket; the client need not have read them.
std::uint64_t FaultServer::bodyBytesSent(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_bodyBytes.find(path);
    return it == m_bodyBytes.end() ? 0 : it->second;
}

int FaultServer::answering() const
{
    std::lock_guard lock(m_mutex);
    return m_answering;
}

// The highest number of requests in progress at the same time so far, which shows how many
// connections a client really uses in parallel.
int FaultServer::mostAnswering() const
{
    std::lock_guard lock(m_mutex);
    return m_mostAnswering;
}

// The flag stays set, so requests that reach a wait later pass straight through it.
void FaultServer::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_isReleased = true;
    }
    m_released.notify_all();
}

// Takes the mutex itself, so the caller must not hold it.
void FaultServer::count(std::map<std::string, int>& counter, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    ++counter[path];
}

void FaultServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // No time limit is needed here: the stop byte ends the wait. After an interrupted call
        // both revents are still 0, and the loop starts over.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!fds[0].revents)
            continue;
        // Non-blocking, so a send or recv cannot block past a poll and miss the stop pipe.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        // The thread owns fd and closes it once serve returns, whichever way it returns. Finished
        // threads stay in the list until the destructor joins them.
        m_connections.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

// Sends all of bytes or tells why not: HungUp when the socket reports an error, Stopped when the
// server is ending or the client has taken nothing for the length of the bound.
FaultServer::Outcome FaultServer::sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, waitBoundMs) <= 0 || fds[1].revents)
            return Outcome::Stopped;
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the whole test process. The call may also take just part of the bytes, hence the
        // offset.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return Outcome::HungUp;
        }
        sent += static_cast<std::size_t>(n);
    }
    return Outcome::Done;
}

// Reads and drops whatever still comes, until recv reports the end of the connection (0) or an
// error such as a reset. The bound starts anew with each arrival.
FaultServer::Outcome FaultServer::waitForHangUp(int fd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, waitBoundMs) <= 0 || fds[1].revents)
            return Outcome::Stopped;
        char buffer[256];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return Outcome::HungUp;
    }
}

// Sends one byte per interval, so the connection is never idle for long yet the body hardly grows.
// With 65536 bytes at 1000 ms the body would take some 18 hours, so the time bound ends it after
// about 20 bytes, as Stopped.
FaultServer::Outcome FaultServer::trickle(int fd, const std::string& path, std::size_t count, int intervalMs)
{
    // As every wait, bounded: a client that never gives up finds the connection closed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitBoundMs);
    std::size_t sent = 0;
    while (sent < count && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        // The poll is both the pause between bytes and the watch for a hang-up: 0 means the
        // interval passed quietly and the next byte is due.
        const int ready = ::poll(fds, 2, intervalMs);
        if (ready < 0 || fds[1].revents)
            return Outcome::Stopped;
        if (ready > 0) {
            // The request was read whole: anything more from the client is its end.
            char buffer[256];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return Outcome::HungUp;
            continue;
        }
        if (const Outcome outcome = sendAll(fd, "x"); outcome != Outcome::Done)
            return outcome;
        ++sent;
        // Locked after the send, so the mutex is not held while waiting on the client.
        std::lock_guard lock(m_mutex);
        ++m_bodyBytes[path];
    }
    return sent == count ? Outcome::Done : Outcome::Stopped;
}

void FaultServer::serveFile(const std::string& path, const std::string& body)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = body;
}

void FaultServer::behaveAs(const std::string& path, const std::string& behaviour)
{
    std::lock_guard lock(m_mutex);
    m_aliases[path] = behaviour;
}

// The list applies to each path under prefix separately, by that path's own request count, which
// includes requests made before this call. With {"/reset", "/unavailable"} a path's first request
// is reset, its second gets a 503, and its third the usual answer.
void FaultServer::failFirst(const std::string& prefix, std::vector<std::string> behaviours)
{
    std::lock_guard lock(m_mutex);
    m_failPrefix = prefix;
    m_failFirst = std::move(behaviours);
}

void FaultServer::serveDirectory(const std::string& root)
{
    std::lock_guard lock(m_mutex);
    m_root = root;
}

void FaultServer::delayAnswers(int ms)
{
    std::lock_guard lock(m_mutex);
    m_delayMs = ms;
}

// Matching requests wait for release() before they are answered; an empty prefix holds none.
void FaultServer::holdAnswers(const std::string& prefix)
{
    std::lock_guard lock(m_mutex);
    m_holdPrefix = prefix;
}

// Answers one request per connection: reads the path, counts it, picks the answer from the test's
// settings or the fixed behaviours, waits out delay and hold, then sends. A client that hung up
// meanwhile is counted at the end.
void FaultServer::serve(int fd)
{
    const std::string path = readRequestPath(fd, m_stopPipe[0]);
    if (path.empty())
        return;
    // Counted before any delay or hold, so a test can see that a request has arrived while its
    // answer is still held back.
    count(m_requests, path);
    bool hold = false;
    {
        std::lock_guard lock(m_mutex);
        hold = !m_holdPrefix.empty() && path.starts_with(m_holdPrefix);
        m_mostAnswering = std::max(m_mostAnswering, ++m_answering);
    }
    // Lowers the count on every way out of serve, the early returns included. It runs after a
    // hang-up has been counted, so a test that sees answering() drop finds hangUps() up to date.
    struct Answered {
        FaultServer& server;
        ~Answered()
        {
            std::lock_guard lock(server.m_mutex);
            --server.m_answering;
        }
    } answered{*this};
    const auto waitForRelease = [this] {
        std::unique_lock lock(m_mutex);
        // Stopping ends the wait as a release does, and so does the time bound; the caller then
        // goes on to send its answer.
        m_released.wait_for(lock, std::chrono::milliseconds(waitBoundMs),
                            [this] { return m_isReleased || m_stopping; });
    };

    // Sends the body in pieces, counting what went out, so a test can tell how much of
    // it the client accepted before hanging up.
    const auto sendBody = [&](const std::string& body) {
        // Small pieces keep the count close to what was sent: a piece that fails midway is left
        // out, so the count falls short by less than 16 KiB.
        constexpr std::size_t piece = 16 * 1024;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            const std::string part = body.substr(at, piece);
            const Outcome outcome = sendAll(fd, part);
            if (outcome != Outcome::Done)
                return outcome;
            std::lock_guard lock(m_mutex);
            m_bodyBytes[path] += part.size();
        }
        return Outcome::Done;
    };
    // A length of 0 means that none is announced: the body then ends where the connection does.
    // The length is independent of what is sent afterwards, which the behaviours below use to
    // contradict it.
    const auto sendHeaders = [&](const std::string& status, std::uint64_t length) {
        std::string headers = "HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n";
        if (length > 0)
            headers += "Content-Length: " + std::to_string(length) + "\r\n";
        else
            headers += "Connection: close\r\n";
        return sendAll(fd, headers + "\r\n");
    };

    // A file or an alias set by the test stands before the fixed behaviours.
    std::string behaviour = path;
    // Optional, so that an empty file is still served as a 200 with no body.
    std::optional<std::string> file;
    std::string root;
    int delayMs = 0;
    {
        // Settings are copied under the mutex, and the slow work below runs without it. The first
        // match wins: a listed failure, a file, an alias, then the directory.
        std::lock_guard lock(m_mutex);
        const auto tries = static_cast<std::size_t>(m_requests[path]); // this one included
        delayMs = m_delayMs;
        // An empty prefix matches every path, so then the list alone decides. The count above
        // already includes this request, so tries - 1 does not go below 0.
        if (path.starts_with(m_failPrefix) && tries <= m_failFirst.size())
            behaviour = m_failFirst[tries - 1];
        else if (const auto found = m_files.find(path); found != m_files.end())
            file = found->second;
        else if (const auto alias = m_aliases.find(path); alias != m_aliases.end())
            behaviour = alias->second;
        else
            root = m_root;
    }
    // The path brings its own leading "/". If no such file opens, behaviour still holds the path,
    // so fixed behaviours such as "/ok" go on working beside a directory.
    if (!root.empty() && path.find("..") == std::string::npos) {
        std::ifstream in(root + path, std::ios::binary);
        if (in)
            file = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (delayMs > 0) {
        pollfd stop{m_stopPipe[0], POLLIN, 0};
        // Serves as a sleep the destructor can cut short: 0 means the delay has passed, anything
        // else ends the request unanswered.
        if (::poll(&stop, 1, delayMs) != 0)
            return;
    }
    if (hold)
        waitForRelease();

    Outcome outcome = Outcome::Done;
    if (file) {
        outcome = sendAll(fd, response("200 OK", "", *file));
    } else if (behaviour == "/ok") {
        outcome = sendAll(fd, response("200 OK", "", "fine"));
    } else if (behaviour == "/gzip") {
        // "fine" compressed, whatever the request's Accept-Encoding said.
        const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xcb\xcc\x4b\x05\x00\x92\x54"
                                  "\xa9\xbe\x04\x00\x00\x00",
                                  24);
        outcome = sendAll(fd, response("200 OK", "Content-Encoding: gzip\r\n", gzipped));
    } else if (behaviour == "/not-found") {
        outcome = sendAll(fd, response("404 Not Found", "Content-Type: text/html\r\n", htmlPage("Not here")));
    } else if (behaviour == "/server-error") {
        outcome = sendAll(
            fd, response("500 Internal Server Error", "Content-Type: text/html\r\n", htmlPage("Something broke")));
    } else if (behaviour == "/reset") {
        // Announces far more than the 1000 bytes that follow, so the reset strikes in the middle
        // of the body.
        outcome = sendHeaders("200 OK", 100000);
        if (outcome == Outcome::Done)
            outcome = sendBody(std::string(1000, 'r'));
        // Closing with a zero linger time sends a reset instead of an orderly end.
        const linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    } else if (behaviour == "/truncated") {
        // The connection closes in an orderly way 600 bytes short of the announced length.
        outcome = sendHeaders("200 OK", 1000);
        if (outcome == Outcome::Done)
            outcome = sendBody(std::string(400, 't'));
    } else if (behaviour == "/truncated-http10") {
        // In HTTP/1.0 the end of the connection may end a body, but not one whose
        // length was announced.
        outcome = sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 't'));
    } else if (behaviour == "/stall") {
        // Headers arrive but no byte of the body, unlike "/silent", which sends nothing at all.
        outcome = sendHeaders("200 OK", 1000);
        if (outcome == Outcome::Done)
            outcome = waitForHangUp(fd);
    } else if (behaviour == "/trickle") {
        constexpr std::size_t announced = 64 * 1024;
        outcome = sendHeaders("200 OK", announced);
        if (outcome == Outcome::Done)
            outcome = trickle(fd, path, announced, 1000);
    } else if (behaviour == "/silent") {
        outcome = waitForHangUp(fd);
    } else if (behaviour == "/endless") {
        outcome = sendHeaders("200 OK", 0);
        const std::string chunk(64 * 1024, 'e');
        // Bounded at 256 MiB, far beyond any limit under test.
        for (int i = 0; i < 4096 && outcome == Outcome::Done; ++i)
            outcome = sendBody(chunk);
    } else if (behaviour == "/understated") {
        // The body runs to 1 MiB although 100 bytes were announced.
        outcome = sendHeaders("200 OK", 100);
        if (outcome == Outcome::Done)
            outcome = sendBody(std::string(1024 * 1024, 'u'));
    } else if (behaviour == "/huge-length") {
        // The length does not fit in 32 bits, and no body follows: a client can refuse on the
        // header alone.
        outcome = sendHeaders("200 OK", 10'000'000'000ULL);
        if (outcome == Outcome::Done)
            outcome = waitForHangUp(fd);
    } else if (behaviour == "/redirect-loop") {
        // Redirects to the path asked for, not to the behaviour's name, so an alias loops onto
        // itself too.
        outcome = sendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n");
    } else if (behaviour == "/unavailable") {
        outcome = sendAll(
            fd, response("503 Service Unavailable", "Content-Type: text/html\r\nRetry-After: 2\r\n", htmlPage("Busy")));
    } else if (behaviour == "/wait-for-release") {
        waitForRelease();
        outcome = sendAll(fd, response("200 OK", "", "released"));
    } else {
        outcome = sendAll(fd, response("404 Not Found", "", ""));
    }
    // Stopped is left out, as there the server gave up, not the client.
    if (outcome == Outcome::HungUp)
        count(m_hangUps, path);
}

} // namespace pano::testing
