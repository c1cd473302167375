// A loopback HTTP server for the misbehaviour a real server does not show on demand:
// error pages, connections cut mid-body, stalls, and bodies longer than announced or
// than the client accepts. Each path is one behaviour:
//   /ok                 200 with the body "fine"
//   /gzip               200 with "fine" gzip'd, Content-Encoding: gzip, whatever was asked
//   /not-found          404 with an HTML page
//   /server-error       500 with an HTML page
//   /reset              announces 100000 bytes, sends 1000, then resets the connection
//   /truncated          announces 1000 bytes, sends 400, then closes the connection
//   /truncated-http10   the same as an HTTP/1.0 response
//   /stall              sends the headers, then nothing until the client hangs up
//   /trickle            announces 64 KiB, then sends one byte a second until the client
//                       hangs up: never silent for long, never done
//   /silent             reads the request and answers nothing until the client hangs up
//   /endless            no length, Connection: close, data until the client hangs up
//   /understated        announces 100 bytes, then sends 1 MiB before closing
//   /huge-length        announces 10^10 bytes, then waits for the client to hang up
//   /redirect-loop      redirects to the path it was asked for, for ever
//   /wait-for-release   answers 200 "released" once release() has been called
// and, held until release() too, the paths that start with the prefix of holdAnswers.
//   /unavailable        503 with "Retry-After: 2"
// Anything else gets a bare 404. Waits are bounded, so a client that never gives up
// ends up with a closed connection rather than a test that hangs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pano::testing {

class FaultServer {
public:
    FaultServer();
    // Closes every connection and joins every thread.
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string url(const std::string& path) const;

    // How many requests for path have arrived so far.
    int requests(const std::string& path) const;
    // On how many connections for path the client hung up before the server was done.
    int hangUps(const std::string& path) const;
    // Body bytes sent for path so far, over all its connections.
    std::uint64_t bodyBytesSent(const std::string& path) const;

    // Requests whose answer has not been sent yet, now and at most at once so far.
    int answering() const;
    int mostAnswering() const;

    // Ends every wait for release, also of the requests that arrive later.
    void release();

    // Answers path with 200 and body.
    void serveFile(const std::string& path, const std::string& body);
    // Answers path as one of the paths above, e.g. behaveAs("/p/layer00/square0.jpg", "/reset").
    void behaveAs(const std::string& path, const std::string& behaviour);
    // Answers the first requests of every path that starts with prefix as these
    // behaviours, one each in this order, and only the later ones as the path says.
    void failFirst(const std::string& prefix, std::vector<std::string> behaviours);
    // Answers every path that is neither a file nor an alias with the file of that
    // path below root (ending without "/"), 404 when there is none.
    void serveDirectory(const std::string& root);
    // Waits this long before answering any request.
    void delayAnswers(int ms);
    // Holds the answers to the paths that start with prefix, whatever they are, until
    // release() has been called.
    void holdAnswers(const std::string& prefix);

private:
    enum class Outcome { Done, HungUp, Stopped };

    void acceptLoop();
    void serve(int fd);
    Outcome sendAll(int fd, const std::string& bytes);
    Outcome waitForHangUp(int fd);
    // Sends count bytes one every intervalMs, until the client hangs up.
    Outcome trickle(int fd, const std::string& path, std::size_t count, int intervalMs);
    void count(std::map<std::string, int>& counter, const std::string& path);

    int m_listener = -1;
    int m_stopPipe[2] = {-1, -1}; // readable once the server stops
    std::uint16_t m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_isReleased = false;
    bool m_stopping = false;
    std::map<std::string, int> m_requests;
    std::map<std::string, int> m_hangUps;
    std::map<std::string, std::uint64_t> m_bodyBytes;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::string> m_aliases;
    std::string m_failPrefix;
    std::vector<std::string> m_failFirst;
    std::string m_root;
    int m_delayMs = 0;
    std::string m_holdPrefix;
    int m_answering = 0;
    int m_mostAnswering = 0;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

} // namespace pano::testing
