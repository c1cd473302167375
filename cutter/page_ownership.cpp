// Whether the page files in a folder are this program's: today's carry a marker, those
// of earlier versions are known by their digests.
#include "page_ownership.h"

#include "errors.h"
#include "file_io.h"
#include "outside_text.h"
#include "web_page.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace pano {

namespace {

// Every file of the page carries this on its first line.
constexpr std::string_view Web_page_marker = "Written by carvell";

// The pages that earlier versions wrote carry no marker: they are known by their size and
// their 64-bit FNV-1a digest, so that cutting again into a folder they were written to
// still replaces them.
struct EarlierWebPageFile {
    std::string_view name;
    std::size_t size;
    std::uint64_t digest;
};
constexpr EarlierWebPageFile Earlier_web_page_files[] = {
    {"index.html", 1979, 0xfa6c572a1683c326},      {"index.html", 1239, 0xeae9a621ccb7d498},
    {"vistrane.js", 53864, 0xd8202761507ecd46},    {"vistrane.js", 46281, 0x0c8f281b751006d6},
    {"vistrane.js", 46087, 0x1c2369ae29a77741},    {"vistrane.js", 45941, 0x3c9ece9e603e91db},
    {"vistrane.js", 44890, 0x9c09da7c7db3cb53},    {"vistrane.js", 44327, 0xa91773a75abf7963},
};

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes)
{
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const std::uint8_t byte : bytes)
        digest = (digest ^ byte) * 0x100000001b3;
    return digest;
}

bool writtenByThisProgram(const std::string& path, std::string_view name)
{
    constexpr std::size_t largestPage = 1024 * 1024;
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, largestPage, bytes, BeyondLimit::Cut))
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.substr(0, text.find('\n')).find(Web_page_marker) != std::string_view::npos)
        return true;
    return std::any_of(std::begin(Earlier_web_page_files), std::end(Earlier_web_page_files),
                       [&](const EarlierWebPageFile& earlier) {
                           return earlier.name == name && earlier.size == bytes.size() &&
                                  earlier.digest == fnv1a64(bytes);
                       });
}

} // namespace

void checkWebPageCanBeWritten(const std::string& root)
{
    for (const WebPageFile& file : webPageFiles()) {
        const std::string path = root + std::string(file.name);
        struct stat status = {};
        if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT)
            continue;
        if (!S_ISREG(status.st_mode) || !writtenByThisProgram(path, file.name))
            throw Error(escapeOutsideText(path) +
                        " was not written by carvell: move it away, or cut into another folder");
    }
}

void writeWebPage(Storage& storage, const std::string& root)
{
    for (const WebPageFile& file : webPageFiles())
        if (!storage.writeFile(file.name, {reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size()},
                               false))
            throw WriteError("Error writing web page to file " + escapeOutsideText(root + std::string(file.name)));
}

} // namespace pano
