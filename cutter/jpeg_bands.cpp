// The JPEG's intervals found by scanning its bytes, the bands' own JPEGs made of them,
// and the decoders that fill the strips ahead of the cut.
#include "jpeg_bands.h"

#include "jpeg/error_handler.h"
#include "page_buffer.h"
#include "thread_pool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pano {

namespace {

// A file's bytes mapped read-only, for as long as the source lives.
class MappedFile {
public:
    explicit MappedFile(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat status {};
        if (::fstat(fd, &status) == 0 && status.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                m_data = static_cast<const std::uint8_t*>(data);
                m_size = static_cast<std::size_t>(status.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// On two cores the encoders keep both busy while the one decoder reads: bands, which
// decode their edges twice, would only add work.
constexpr unsigned Fewest_cores_for_bands = 3;

unsigned be16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return unsigned{bytes[at]} << 8 | bytes[at + 1];
}

// Where a JPEG's intervals lie, each a whole number of rows of blocks.
struct Intervals {
    std::span<const std::uint8_t> header; // from the start of the file to the end of the scan's header
    std::size_t heightAt = 0;             // of the frame's height in the header
    std::vector<std::size_t> starts;      // of each interval's coded data
    std::vector<std::size_t> ends;        // of each, at the marker after it
    std::uint32_t width = 0, height = 0;
    std::uint32_t blockRows = 0;    // rows of pixels of a row of blocks
    std::uint32_t intervalRows = 0; // rows of pixels of an interval
    int components = 0;
};

std::optional<Intervals> findIntervals(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return {};
    Intervals found;
    unsigned restartInterval = 0, hMax = 1, vMax = 1;
    bool frame = false;
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > bytes.size() || bytes[at] != 0xFF)
            return {};
        while (at + 4 <= bytes.size() && bytes[at + 1] == 0xFF)
            ++at;
        if (at + 4 > bytes.size())
            return {};
        const unsigned marker = bytes[at + 1];
        const std::size_t segment = at + 2, length = be16(bytes, segment);
        if (length < 2 || segment + length > bytes.size())
            return {};
        if (marker == 0xC0 || marker == 0xC1) {
            if (frame || length < 8 || bytes[segment + 2] != 8)
                return {};
            found.heightAt = segment + 3;
            found.height = be16(bytes, segment + 3);
            found.width = be16(bytes, segment + 5);
            found.components = bytes[segment + 7];
            if (found.width == 0 || found.height == 0 || (found.components != 1 && found.components != 3) ||
                length != 8 + 3u * static_cast<unsigned>(found.components))
                return {};
            for (int c = 0; c < found.components; ++c) {
                const unsigned sampling = bytes[segment + 9 + 3 * static_cast<std::size_t>(c)];
                hMax = std::max(hMax, sampling >> 4);
                vMax = std::max(vMax, sampling & 15u);
            }
            frame = true;
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4) || (marker >= 0xD0 && marker <= 0xD9) ||
                   marker == 0x01 || marker == 0xDC || marker == 0xDE || marker == 0xDF) {
            return {}; // another coding, a marker out of place, or a height given after the scan
        } else if (marker == 0xDD) {
            if (length != 4)
                return {};
            restartInterval = be16(bytes, segment + 2);
        } else if (marker == 0xDA) {
            if (!frame || bytes[segment + 2] != found.components || length != 6 + 2u * bytes[segment + 2] ||
                bytes[segment + length - 3] != 0 || bytes[segment + length - 2] != 63 ||
                bytes[segment + length - 1] != 0)
                return {};
            at = segment + length;
            break;
        }
        at = segment + length;
    }
    if (restartInterval == 0)
        return {};
    // A scan of one component has blocks of 8 x 8 whatever its sampling.
    const unsigned blockWidth = found.components == 1 ? 8 : 8 * hMax;
    found.blockRows = found.components == 1 ? 8 : 8 * vMax;
    const std::size_t blocksInRow = (found.width + blockWidth - 1) / blockWidth;
    const std::size_t rowsOfBlocks = (found.height + found.blockRows - 1) / found.blockRows;
    if (restartInterval % blocksInRow != 0)
        return {};
    const std::size_t rowsInInterval = restartInterval / blocksInRow;
    found.intervalRows = static_cast<std::uint32_t>(rowsInInterval * found.blockRows);
    const std::size_t count = (rowsOfBlocks + rowsInInterval - 1) / rowsInInterval;
    found.header = bytes.first(at);
    found.starts.push_back(at);
    for (std::size_t p = at;;) {
        const void* next = std::memchr(bytes.data() + p, 0xFF, bytes.size() - p);
        if (!next)
            return {};
        const auto q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - bytes.data());
        std::size_t m = q + 1;
        while (m < bytes.size() && bytes[m] == 0xFF)
            ++m;
        if (m >= bytes.size())
            return {};
        const unsigned marker = bytes[m];
        if (marker == 0x00) {
            p = m + 1;
        } else if (marker >= 0xD0 && marker <= 0xD7) {
            if (marker - 0xD0 != (found.starts.size() - 1) % 8 || found.starts.size() >= count)
                return {};
            found.ends.push_back(q);
            found.starts.push_back(m + 1);
            p = m + 1;
        } else if (marker == 0xD9) {
            found.ends.push_back(q);
            break;
        } else {
            return {};
        }
    }
    if (found.starts.size() != count)
        return {};
    return found;
}

class JpegBandRows : public PictureSource {
public:
    JpegBandRows(std::unique_ptr<PictureSource> sequential, std::unique_ptr<MappedFile> file,
                 std::span<const std::uint8_t> bytes, Intervals intervals, std::size_t memoryLimit)
        : m_file(std::move(file)), m_bytes(bytes), m_intervals(std::move(intervals)), m_memoryLimit(memoryLimit),
          m_sequential(std::move(sequential))
    {
    }
    ~JpegBandRows() override { endDecoders(); }

    std::size_t decodeAhead(unsigned threads, std::uint32_t stripRows, std::size_t memoryLeft) override
    {
        if (!m_decoders.empty() || m_ahead || stripRows == 0)
            return 0;
        const std::size_t rowBytes = std::size_t{m_intervals.width} * 3, strip = rowBytes * stripRows;
        const unsigned cores = usableProcessors();
        const unsigned decoders = std::min(cores, Jpeg_band_decoders);
        m_stripRows = stripRows;
        m_strips = (m_intervals.height + stripRows - 1) / stripRows;
        std::size_t band = 0;
        for (std::size_t index = 0; index < m_strips; ++index) {
            const auto [first, last] = intervalsOf(index);
            band = std::max(band, m_intervals.ends[last - 1] - m_intervals.starts[first] + 2 * (last - first));
        }
        // A band's own JPEG and the codec's rows of blocks, with their edges and colours.
        const std::size_t decoder =
            m_intervals.header.size() + band + 8 * rowBytes * m_intervals.blockRows + (std::size_t{1} << 20);
        const std::size_t slots = decoders + 2;
        if (cores < Fewest_cores_for_bands || strip / rowBytes != stripRows ||
            slots * strip + decoders * decoder > memoryLeft) {
            m_ahead = true;
            return m_sequential->decodeAhead(threads, stripRows, memoryLeft);
        }
        m_slots.resize(slots);
        for (Slot& slot : m_slots)
            slot.rows = PageBuffer(strip);
        for (unsigned d = 0; d < decoders; ++d)
            m_decoders.emplace_back([this] { decode(); });
        return slots * strip + decoders * decoder;
    }

    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        if (m_decoders.empty())
            return m_sequential->readRows(first, count, rows, pitch);
        const std::size_t rowBytes = std::size_t{m_intervals.width} * 3;
        while (count > 0) {
            if (first != m_next || m_next >= m_intervals.height)
                return readOnOneDecoder(first, count, rows, pitch);
            const std::size_t index = m_next / m_stripRows;
            Slot& slot = m_slots[index % m_slots.size()];
            {
                std::unique_lock lock(m_mutex);
                m_filled.wait(lock, [&] { return slot.done && slot.index == index; });
            }
            if (slot.failed)
                return readOnOneDecoder(first, count, rows, pitch);
            const auto top = static_cast<std::uint32_t>(index * m_stripRows);
            const std::uint32_t height = std::min(m_stripRows, m_intervals.height - top);
            const std::uint32_t offset = m_next - top, take = std::min(count, height - offset);
            const std::uint8_t* from = slot.rows.data() + offset * rowBytes;
            if (pitch == rowBytes) {
                std::memcpy(rows, from, take * rowBytes);
            } else {
                for (std::uint32_t y = 0; y < take; ++y)
                    std::memcpy(rows + pitch * y, from + rowBytes * y, rowBytes);
            }
            rows += pitch * take;
            count -= take;
            first += take;
            m_next += take;
            if (offset + take == height) {
                {
                    const std::lock_guard lock(m_mutex);
                    slot.done = false;
                    ++m_taken;
                }
                m_freed.notify_all();
            }
        }
    }

private:
    struct Slot {
        PageBuffer rows;
        std::size_t index = 0;
        bool done = false;
        bool failed = false;
    };

    // The intervals a strip's band takes: those of its rows, and a row of blocks more
    // each way, whose colours the codec smooths into the strip's edge rows.
    std::pair<std::size_t, std::size_t> intervalsOf(std::size_t index) const
    {
        const std::size_t top = index * m_stripRows;
        const std::size_t bottom = std::min<std::size_t>(top + m_stripRows, m_intervals.height);
        const std::size_t margin = m_intervals.blockRows, rows = m_intervals.intervalRows;
        const std::size_t first = top >= margin ? (top - margin) / rows : 0;
        const std::size_t last = std::min(m_intervals.starts.size(), (bottom + margin + rows - 1) / rows);
        return {first, last};
    }

    // The band's own JPEG: the header with the band's height, its intervals with their
    // markers numbered from the band's first, and the end.
    std::vector<std::uint8_t> bandOf(std::size_t first, std::size_t last) const
    {
        std::vector<std::uint8_t> band(m_intervals.header.begin(), m_intervals.header.end());
        const std::size_t top = first * m_intervals.intervalRows;
        const std::size_t height =
            last == m_intervals.starts.size() ? m_intervals.height - top : (last - first) * m_intervals.intervalRows;
        band[m_intervals.heightAt] = static_cast<std::uint8_t>(height >> 8);
        band[m_intervals.heightAt + 1] = static_cast<std::uint8_t>(height);
        for (std::size_t i = first; i < last; ++i) {
            if (i > first) {
                band.push_back(0xFF);
                band.push_back(static_cast<std::uint8_t>(0xD0 + (i - first - 1) % 8));
            }
            band.insert(band.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_intervals.starts[i]),
                        m_bytes.begin() + static_cast<std::ptrdiff_t>(m_intervals.ends[i]));
        }
        band.push_back(0xFF);
        band.push_back(0xD9);
        return band;
    }

    // On a decoder's thread: strips in turn, each into its slot once the cut has taken
    // the strip that slot held.
    void decode()
    {
        std::vector<std::uint8_t> scratch(std::size_t{m_intervals.width} * 3);
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_freed.wait(lock,
                             [&] { return m_ending || m_claimed >= m_strips || m_claimed - m_taken < m_slots.size(); });
                if (m_ending || m_claimed >= m_strips)
                    return;
                index = m_claimed++;
            }
            Slot& slot = m_slots[index % m_slots.size()];
            const auto [first, last] = intervalsOf(index);
            const std::vector<std::uint8_t> band = bandOf(first, last);
            const auto top = static_cast<std::uint32_t>(index * m_stripRows);
            const std::uint32_t height = std::min(m_stripRows, m_intervals.height - top);
            const bool decoded = decodeBand(band, top - static_cast<std::uint32_t>(first * m_intervals.intervalRows),
                                            height, slot.rows.data(), scratch.data());
            {
                const std::lock_guard lock(m_mutex);
                slot.index = index;
                slot.failed = !decoded;
                slot.done = true;
            }
            m_filled.notify_all();
        }
    }

    // Decodes the band's rows skip .. skip + count - 1 into rows, those before into
    // scratch; false on any error or warning of the codec.
    bool decodeBand(const std::vector<std::uint8_t>& band, std::uint32_t skip, std::uint32_t count, std::uint8_t* rows,
                    std::uint8_t* scratch) const
    {
        const std::size_t rowBytes = std::size_t{m_intervals.width} * 3;
        jpeg_decompress_struct info{};
        JpegErrorHandler errors{};
        errors.attach(reinterpret_cast<j_common_ptr>(&info), JpegWarnings::Fail);
        volatile bool created = false;
        if (setjmp(errors.jump)) {
            if (created)
                jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_create_decompress(&info);
        created = true;
        if (m_memoryLimit > 0)
            info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(m_memoryLimit, LONG_MAX));
        jpeg_mem_src(&info, band.data(), static_cast<unsigned long>(band.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        for (std::uint32_t y = 0; y < skip + count && !m_ending; ++y) {
            JSAMPROW row = y < skip ? scratch : rows + rowBytes * (y - skip);
            if (jpeg_read_scanlines(&info, &row, 1) != 1) {
                jpeg_destroy_decompress(&info);
                return false;
            }
        }
        jpeg_destroy_decompress(&info);
        return true;
    }

    void endDecoders()
    {
        m_ending = true;
        {
            const std::lock_guard lock(m_mutex);
        }
        m_freed.notify_all();
        for (std::thread& decoder : m_decoders)
            decoder.join();
        m_decoders.clear();
    }

    // From a strip the bands could not give on, the rows come from the one decoder, as
    // they would without bands: it reads the picture again up to the row asked for, and
    // fails, if it does, where it always would.
    void readOnOneDecoder(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
    {
        endDecoders();
        std::vector<std::uint8_t> scratch(std::size_t{m_intervals.width} * 3);
        for (std::uint32_t y = 0; y < m_next; ++y)
            m_sequential->readRows(y, 1, scratch.data(), scratch.size());
        m_next = 0;
        m_sequential->readRows(first, count, rows, pitch);
    }

    std::unique_ptr<MappedFile> m_file;
    std::span<const std::uint8_t> m_bytes;
    const Intervals m_intervals;
    const std::size_t m_memoryLimit;
    std::unique_ptr<PictureSource> m_sequential; // before the bands and after one failed
    bool m_ahead = false;                        // the bands' strips did not fit: the one decoder reads ahead

    std::uint32_t m_stripRows = 0;
    std::size_t m_strips = 0;
    std::vector<Slot> m_slots;
    std::uint32_t m_next = 0; // the next row the cut takes

    std::mutex m_mutex;
    std::condition_variable m_filled; // a strip decoded
    std::condition_variable m_freed;  // a strip taken, or the source ending
    std::size_t m_claimed = 0;        // strips a decoder has begun
    std::size_t m_taken = 0;          // strips whose rows the cut has taken
    std::atomic<bool> m_ending = false;
    std::vector<std::thread> m_decoders;
};

std::unique_ptr<PictureSource> bandsOf(std::unique_ptr<PictureSource> sequential, std::unique_ptr<MappedFile> file,
                                       std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
{
    if (usableProcessors() < Fewest_cores_for_bands)
        return sequential;
    std::optional<Intervals> intervals = findIntervals(bytes);
    if (!intervals || intervals->starts.size() < 2)
        return sequential;
    return std::make_unique<JpegBandRows>(std::move(sequential), std::move(file), bytes, std::move(*intervals),
                                          memoryLimit);
}

} // namespace

std::unique_ptr<PictureSource> jpegBands(std::unique_ptr<PictureSource> sequential, const std::string& path,
                                         std::size_t memoryLimit)
{
    if (usableProcessors() < Fewest_cores_for_bands)
        return sequential; // nor is the file mapped and scanned
    auto file = std::make_unique<MappedFile>(path);
    const std::span<const std::uint8_t> bytes = file->bytes();
    if (bytes.empty())
        return sequential;
    return bandsOf(std::move(sequential), std::move(file), bytes, memoryLimit);
}

std::unique_ptr<PictureSource> jpegBands(std::unique_ptr<PictureSource> sequential, std::span<const std::uint8_t> bytes,
                                         std::size_t memoryLimit)
{
    return bandsOf(std::move(sequential), nullptr, bytes, memoryLimit);
}

} // namespace pano
