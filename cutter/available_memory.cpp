// The system's available memory, as /proc/meminfo estimates it.
#include "available_memory.h"

#include <fstream>
#include <unistd.h>

namespace pano {

// Supplies a memory figure in bytes, and the text form of such figures.
std::size_t availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::size_t kibibytes = 0;
    while (meminfo >> key >> kibibytes)
        if (key == "MemAvailable:")
            return kibibytes * 1024;
    return static_cast<std::size_t>(sysconf(_SC_AVPHYS_PAGES)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string mebibytes(std::size_t bytes)
{
    // Adding one byte less than a mebibyte before the shift rounds up: 0 stays 0, 1 gives 1,
    // 1048577 gives 2.
    return std::to_string((bytes + (1 << 20) - 1) >> 20);
}

} // namespace pano
