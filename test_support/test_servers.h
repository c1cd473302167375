// Real servers for the HTTP client's and the viewer's tests: nginx, tinyproxy and a
// IIIF image server (iipsrv), each started on a free loopback port with its own
// configuration and logs in a temporary directory, and stopped, directory and all, when
// the test is done with it, also when the test fails; the pyramids of vips dzsave
// served by nginx; and a certificate authority of the test's own for nginx over HTTPS.
#pragma once

#include "http_client.h"
#include "layout.h"
#include "temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pano::testing {

// A loopback port nobody listens on at the moment of the call.
std::uint16_t freePort();

// True once something accepts TCP connections on 127.0.0.1:port; false after boundMs.
bool waitForPort(std::uint16_t port, int boundMs = 5000);

// A program run in the background, its output going to a file. Terminated and reaped
// when this goes away; it also dies with the test process if that is killed. With an
// environment ("NAME=value" each) it gets that one alone instead of the test's.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output,
                 const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool running();
    // Waits for the program to end: its exit status, or 128 + the signal that ended it.
    int finish();

private:
    pid_t m_pid = -1;
    int m_status = 0; // as waitpid gives it, once the program has ended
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
    // More locations: nginx configuration text for its server block, for the servers
    // behind it.
    std::string locations = {};
};

// nginx serving the files under root, plus two locations of its own: /moved
// redirects to /pano.txt and /loop redirects to itself, and the locations given (nginx
// configuration text for its server block), for the servers behind it. Its access log
// has one line per request, "<uri> via=[<Via header>]", the Via header ("-" when
// absent) telling whether the request came through a proxy.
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

// What a loopback server answered to a GET.
struct LoopbackResponse {
    int status = 0;
    std::string contentType;
    std::string body;
};

// A blocking GET of http://127.0.0.1:PORT/..., over a plain socket (HTTP/1.0, so the
// body is never chunked and ends where the connection does): what a server sends, seen
// without the viewer's own client. Raises std::runtime_error for another address and
// when no whole response comes within a bound of seconds.
LoopbackResponse loopbackGet(const std::string& url);

// Why the pyramids of vips cannot be made here (vips is not installed), or empty.
std::string missingVips();

// Makes the picture (any file vips reads) into a tiled pyramidal TIFF as IIIF servers
// read them: 256 x 256 tiles in JPEG, each level half the one before down to the first
// one tile holds (vips tiffsave --tile --pyramid). Raises std::runtime_error with what
// vips said when it fails.
void makePyramidalTiff(const std::filesystem::path& picture, const std::filesystem::path& tiff);

// vips dzsave's pyramids of one picture in the layouts the viewer reads from the web,
// each at vips' own defaults (Deep Zoom: 254-pixel tiles overlapping by 1; Zoomify:
// 256; IIIF: 512), in one folder served by nginx: dz/pic.dzi, zoomify/pic/
// ImageProperties.xml, iiif/pic/info.json and iiif3/pic/info.json, the IIIF ones with
// their ids at this server's own address. Raises std::runtime_error when vips fails.
class VipsPyramidServer {
public:
    explicit VipsPyramidServer(const std::filesystem::path& picture);
    // The descriptor's address; kind is DeepZoom, Zoomify, Iiif2 or Iiif3.
    std::string descriptorUrl(LayoutKind kind) const;

private:
    TempDir m_root;
    std::unique_ptr<Nginx> m_nginx;
};

// Why a live IIIF server cannot run here (iipimage-server or spawn-fcgi is not
// installed), or empty.
std::string missingIiifServer();

// iipsrv, the IIPImage server, serving the pyramidal TIFFs of a folder by the IIIF
// Image API 2 (compliance level 1): the FastCGI program, started by spawn-fcgi on a
// free loopback port, behind its own nginx at /fcgi-bin/iipsrv.fcgi. nginx hands it
// the Host header as the client sent it, port included, which is what iipsrv builds
// the ids of its info.json from (with Debian's /etc/nginx/fastcgi_params the port
// would be left out). No memcached: one on this machine would answer a request with
// the tiles of another test's picture of the same name.
class IiifServer {
public:
    explicit IiifServer(const std::filesystem::path& images);
    // The service of a file of the folder, its id as iipsrv writes it:
    // http://127.0.0.1:PORT/fcgi-bin/iipsrv.fcgi?IIIF=NAME
    std::string serviceUrl(const std::string& file) const;
    std::string infoUrl(const std::string& file) const { return serviceUrl(file) + "/info.json"; }
    // What iipsrv logged, for a failure's message.
    std::string log() const;

private:
    TempDir m_dir;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
    std::unique_ptr<Nginx> m_nginx;
};

} // namespace pano::testing
