// The decoding thread and the ring of strips it fills ahead of the cut.
#include "read_ahead.h"

#include "page_buffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pano {

namespace {

class ReadAhead : public PictureSource {
public:
    ReadAhead(std::unique_ptr<PictureSource> inner, std::size_t rowBytes, std::uint32_t height)
        : m_inner(std::move(inner)), m_rowBytes(rowBytes), m_height(height)
    {
    }
    ~ReadAhead() override
    {
        if (!m_decoder.joinable())
            return;
        m_ending = true;
        {
            const std::lock_guard lock(m_mutex);
        }
        m_freed.notify_one();
        m_decoder.join();
    }

    std::size_t decodeAhead(unsigned /*threads*/, std::uint32_t stripRows, std::size_t memoryLeft) override
    {
        const std::size_t strip = std::size_t{stripRows} * m_rowBytes;
        if (m_decoder.joinable() || stripRows == 0 || m_height == 0 || m_rowBytes == 0 ||
            strip / m_rowBytes != stripRows || strip > memoryLeft / Read_ahead_strips)
            return 0;
        m_stripRows = stripRows;
        m_strips.resize(Read_ahead_strips);
        for (Strip& each : m_strips)
            each.rows = PageBuffer(strip);
        m_decoder = std::thread([this] { decode(); });
        return Read_ahead_strips * strip;
    }

    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        if (!m_decoder.joinable())
            return m_inner->readRows(first, count, rows, pitch);
        if (first != m_next)
            throw std::logic_error("rows read ahead are asked for out of order");
        while (count > 0) {
            if (m_next >= m_height) {
                // Past the picture the decoder has ended: inner says what it says of such rows.
                waitForDecoder();
                return m_inner->readRows(first, count, rows, pitch);
            }
            const std::size_t index = m_next / m_stripRows;
            Strip& strip = m_strips[index % m_strips.size()];
            {
                std::unique_lock lock(m_mutex);
                m_filled.wait(lock, [&] { return m_decoded > index; });
            }
            const std::uint32_t top = static_cast<std::uint32_t>(index) * m_stripRows;
            const std::uint32_t offset = m_next - top;
            if (offset >= strip.good)
                std::rethrow_exception(strip.error);
            const std::uint32_t take = std::min(count, strip.good - offset);
            const std::uint8_t* from = strip.rows.data() + std::size_t{offset} * m_rowBytes;
            if (pitch == m_rowBytes) {
                std::memcpy(rows, from, std::size_t{take} * m_rowBytes);
            } else {
                for (std::uint32_t y = 0; y < take; ++y)
                    std::memcpy(rows + pitch * y, from + m_rowBytes * y, m_rowBytes);
            }
            rows += pitch * take;
            count -= take;
            m_next += take;
            first += take;
            if (m_next == top + stripHeight(index)) {
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_taken;
                }
                m_freed.notify_one();
            }
        }
    }

    void prefetchRows(std::uint32_t first, std::uint32_t count) override
    {
        // The decoding thread reads inner alone, and asks it ahead itself.
        if (!m_decoder.joinable())
            m_inner->prefetchRows(first, count);
    }

private:
    struct Strip {
        PageBuffer rows;
        std::uint32_t good = 0; // rows decoded from the strip's top; fewer than its height after an error
        std::exception_ptr error;
    };

    std::uint32_t stripHeight(std::size_t index) const
    {
        const std::size_t top = index * m_stripRows;
        return static_cast<std::uint32_t>(std::min<std::size_t>(m_stripRows, m_height - top));
    }

    // On the decoding thread: every strip in turn, each into the ring's slot the cut
    // has taken the rows of, until the picture's end, an error, or the source's end.
    void decode()
    {
        const std::size_t count = (std::size_t{m_height} + m_stripRows - 1) / m_stripRows;
        for (std::size_t index = 0; index < count; ++index) {
            {
                std::unique_lock lock(m_mutex);
                m_freed.wait(lock, [&] { return m_ending || index - m_taken < m_strips.size(); });
                if (m_ending)
                    break;
            }
            Strip& strip = m_strips[index % m_strips.size()];
            const auto top = static_cast<std::uint32_t>(index * m_stripRows);
            const std::uint32_t height = stripHeight(index);
            if (index + 1 < count)
                m_inner->prefetchRows(top + height, stripHeight(index + 1));
            strip.good = 0;
            bool failed = false;
            // Row by row: an error leaves the rows before it to be handed out, and the
            // source's end is seen within a row.
            try {
                for (; strip.good < height && !m_ending; ++strip.good)
                    m_inner->readRows(top + strip.good, 1, strip.rows.data() + std::size_t{strip.good} * m_rowBytes,
                                      m_rowBytes);
            } catch (...) {
                strip.error = std::current_exception();
                failed = true;
            }
            if (m_ending)
                break;
            {
                const std::lock_guard lock(m_mutex);
                m_decoded = index + 1;
            }
            m_filled.notify_one();
            if (failed)
                break;
        }
        const std::lock_guard lock(m_mutex);
        m_done = true;
        m_filled.notify_one();
    }

    void waitForDecoder()
    {
        std::unique_lock lock(m_mutex);
        m_filled.wait(lock, [&] { return m_done; });
    }

    std::unique_ptr<PictureSource> m_inner;
    const std::size_t m_rowBytes;
    const std::uint32_t m_height;
    std::uint32_t m_stripRows = 0;
    std::vector<Strip> m_strips;
    std::uint32_t m_next = 0; // the next row the cut takes

    std::mutex m_mutex;
    std::condition_variable m_filled; // a strip decoded, or the decoder done
    std::condition_variable m_freed;  // a strip taken, or the source ending
    std::size_t m_decoded = 0;        // strips decoded (the last maybe cut short by an error)
    std::size_t m_taken = 0;          // strips whose rows the cut has taken
    bool m_done = false;
    std::atomic<bool> m_ending = false;
    std::thread m_decoder; // last: it ends before the members it uses
};

} // namespace

std::unique_ptr<PictureSource> readAhead(std::unique_ptr<PictureSource> inner, std::size_t rowBytes,
                                         std::uint32_t height)
{
    return std::make_unique<ReadAhead>(std::move(inner), rowBytes, height);
}

} // namespace pano
