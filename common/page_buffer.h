// A large working buffer taken straight from the system in whole pages. Its bytes
// start as whatever the system gives (zero); the buffer never fills them itself, and
// its pages are mapped in one call, in huge pages where the system offers them, so a
// buffer of many megabytes costs a handful of page faults instead of thousands.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pano {

class PageBuffer {
public:
    PageBuffer() = default;
    // Raises std::bad_alloc when the system refuses the memory.
    explicit PageBuffer(std::size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    std::uint8_t* data() { return m_data; }
    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void swap(PageBuffer& other) noexcept;

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0;
};

} // namespace pano
