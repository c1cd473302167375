#include "page_buffer.h"

#include <new>
#include <sys/mman.h>
#include <utility>

namespace pano {

namespace {
constexpr std::size_t Huge_page = std::size_t{2} << 20;
} // namespace

PageBuffer::PageBuffer(std::size_t size)
{
    if (size == 0)
        return;
    // Whole huge pages, so that the last one can be a huge page too.
    const std::size_t mapped = (size + Huge_page - 1) / Huge_page * Huge_page;
    if (mapped < size)
        throw std::bad_alloc();
    void* address = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        throw std::bad_alloc();
    // A hint: a system without huge pages maps the buffer one small page at a time.
    madvise(address, mapped, MADV_HUGEPAGE);
    m_data = static_cast<std::uint8_t*>(address);
    m_size = size;
    m_mapped = mapped;
}

PageBuffer::~PageBuffer()
{
    if (m_data)
        munmap(m_data, m_mapped);
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapped(std::exchange(other.m_mapped, 0))
{
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept
{
    PageBuffer(std::move(other)).swap(*this);
    return *this;
}

void PageBuffer::swap(PageBuffer& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapped, other.m_mapped);
}

} // namespace pano
