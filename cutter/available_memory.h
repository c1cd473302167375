// The memory a cut may take when it is told no bound, and how its messages write sizes.
#pragma once

#include <cstddef>
#include <string>

namespace pano {

// Memory the system can give without swapping, as the kernel estimates it: what a job
// may take when CutOptions::memoryLimit is 0.
std::size_t availableMemory();
// Bytes as whole mebibytes, rounded up, as the jobs' messages write them.
std::string mebibytes(std::size_t bytes);

} // namespace pano
