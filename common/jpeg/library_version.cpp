// The version of the codec found in the loaded object that holds it.
#include "library_version.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>

#include <dlfcn.h>
#include <link.h>

extern "C" {
#include <jpeglib.h>
}

namespace pano {

namespace {

// libjpeg-turbo keeps "libjpeg-turbo version X.Y.Z" among its constant bytes: looked
// for in the segments of the loaded object that holds the codec.
struct VersionSearch {
    std::uintptr_t code;
    int version = 0;
};

int searchVersion(dl_phdr_info* object, std::size_t, void* data)
{
    auto& search = *static_cast<VersionSearch*>(data);
    auto segments = std::span(object->dlpi_phdr, object->dlpi_phnum);
    const bool holdsCode = std::ranges::any_of(segments, [&](const ElfW(Phdr) & segment) {
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        return segment.p_type == PT_LOAD && search.code >= start && search.code - start < segment.p_memsz;
    });
    if (!holdsCode)
        return 0;
    constexpr std::string_view name = "libjpeg-turbo version ";
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R))
            continue;
        const std::string_view bytes(reinterpret_cast<const char*>(object->dlpi_addr + segment.p_vaddr),
                                     segment.p_filesz);
        const std::size_t at = bytes.find(name);
        if (at == std::string_view::npos)
            continue;
        const char* next = bytes.data() + at + name.size();
        const char* end = bytes.data() + bytes.size();
        int parts[3] = {};
        for (int& part : parts) {
            const auto [after, error] = std::from_chars(next, end, part);
            if (error != std::errc() || part < 0 || part > 999)
                return 1;
            next = after < end && *after == '.' ? after + 1 : after;
        }
        search.version = parts[0] * 1000000 + parts[1] * 1000 + parts[2];
        return 1;
    }
    return 1;
}

} // namespace

int builtJpegVersion()
{
#if defined(LIBJPEG_TURBO_VERSION_NUMBER)
    return LIBJPEG_TURBO_VERSION_NUMBER;
#else
    return -1; // another codec than the one whose private interfaces this is written for
#endif
}

int loadedJpegVersion()
{
    // The message table lies in the library itself, where the address of one of its
    // functions might be a stub in the program that calls it.
    jpeg_error_mgr errors;
    VersionSearch search{reinterpret_cast<std::uintptr_t>(jpeg_std_error(&errors)->jpeg_message_table)};
    dl_iterate_phdr(searchVersion, &search);
    return search.version;
}

} // namespace pano
