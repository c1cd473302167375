// A frame as a PNG file, its rows compressed in bands on several threads at once.
//
// Each band of rows is filtered and deflated on its own, primed with the 32 KiB of
// filtered rows before it, and ends on a byte boundary (a sync flush), so that the
// bands laid end to end are one zlib stream, whose checksum is the bands' combined.
// Bands have a fixed height for a frame's width, so the file's bytes depend on the
// frame alone, never on the number of threads.
#include "frame_png.h"

#include "file_io.h"
#include "thread_pool.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <vector>

namespace pano {

namespace {

// Filtered bytes per band, about: enough that priming and flushing cost little, small
// enough that a frame gives every thread a few bands.
constexpr std::size_t Band_bytes = 256 * 1024;
// What deflate may refer back to, and so what a band is primed with.
constexpr std::size_t Window_bytes = 32 * 1024;

constexpr std::uint8_t Filter_up = 2;

// One band's part of the stream: an IDAT chunk's bytes but for the chunk's length, and
// the checksums of its filtered rows and of the chunk.
struct Band {
    std::vector<std::uint8_t> chunk; // "IDAT", then the compressed rows
    uLong crc = 0;
    uLong adler = 0;
    uLong filteredBytes = 0;
    bool ok = false;
};

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Rows [first, end) of the frame filtered as PNG rows with the "up" filter, red first.
void filterRows(const Bitmap& frame, int first, int end, std::vector<std::uint8_t>& filtered)
{
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(frame.width());
    filtered.resize((rowBytes + 1) * static_cast<std::size_t>(end - first));
    std::uint8_t* out = filtered.data();
    for (int y = first; y < end; ++y) {
        const std::uint8_t* row = frame.row(y);
        *out++ = Filter_up;
        if (y == 0) {
            for (std::size_t x = 0; x < rowBytes; x += 3, out += 3) {
                out[0] = row[x + 2];
                out[1] = row[x + 1];
                out[2] = row[x];
            }
        } else {
            const std::uint8_t* above = frame.row(y - 1);
            for (std::size_t x = 0; x < rowBytes; x += 3, out += 3) {
                out[0] = static_cast<std::uint8_t>(row[x + 2] - above[x + 2]);
                out[1] = static_cast<std::uint8_t>(row[x + 1] - above[x + 1]);
                out[2] = static_cast<std::uint8_t>(row[x] - above[x]);
            }
        }
    }
}

// One thread's compressor, kept from band to band with its buffers.
class BandCompressor {
public:
    BandCompressor()
    {
        // The "fastest that still pays" level: the default spends five times as long
        // for a file a tenth smaller.
        m_ready = deflateInit2(&m_stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~BandCompressor()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    BandCompressor(const BandCompressor&) = delete;
    BandCompressor& operator=(const BandCompressor&) = delete;

    // Compresses band number k of the frame's bands of rowsPerBand rows, the last
    // band when last.
    void compress(const Bitmap& frame, int rowsPerBand, int k, bool last, Band& band)
    {
        const int first = k * rowsPerBand, end = std::min(frame.height(), first + rowsPerBand);
        // The rows before the band's, as much of them as deflate may refer back to.
        const std::size_t rowBytes = 3 * static_cast<std::size_t>(frame.width()) + 1;
        const int primingRows = std::min(first, static_cast<int>((Window_bytes + rowBytes - 1) / rowBytes));
        filterRows(frame, first - primingRows, end, m_filtered);
        const std::size_t priming = rowBytes * static_cast<std::size_t>(primingRows);
        const std::size_t dictionary = std::min(priming, Window_bytes);
        const std::uint8_t* rows = m_filtered.data() + priming;
        const std::size_t rowsBytes = m_filtered.size() - priming;

        bool ok = m_ready && deflateReset(&m_stream) == Z_OK &&
                  (dictionary == 0 ||
                   deflateSetDictionary(&m_stream, rows - dictionary, static_cast<uInt>(dictionary)) == Z_OK);
        const std::size_t header = 4 + (k == 0 ? 2 : 0);
        // A sync flush adds an empty stored block of 5 bytes at most beyond the bound.
        band.chunk.resize(header + deflateBound(&m_stream, static_cast<uLong>(rowsBytes)) + 16);
        std::copy_n("IDAT", 4, band.chunk.begin());
        if (k == 0) {
            band.chunk[4] = 0x78; // deflate, 32 KiB window
            band.chunk[5] = 0x01; // the fastest level, and the header's check bits
        }
        m_stream.next_in = const_cast<Bytef*>(rows);
        m_stream.avail_in = static_cast<uInt>(rowsBytes);
        m_stream.next_out = band.chunk.data() + header;
        m_stream.avail_out = static_cast<uInt>(band.chunk.size() - header);
        ok = ok && deflate(&m_stream, last ? Z_FINISH : Z_SYNC_FLUSH) == (last ? Z_STREAM_END : Z_OK) &&
             m_stream.avail_in == 0 && m_stream.avail_out > 0;
        band.chunk.resize(band.chunk.size() - m_stream.avail_out);
        band.adler = adler32(adler32(0, nullptr, 0), rows, static_cast<uInt>(rowsBytes));
        band.filteredBytes = static_cast<uLong>(rowsBytes);
        band.crc = crc32(0, band.chunk.data(), static_cast<uInt>(band.chunk.size()));
        band.ok = ok;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    std::vector<std::uint8_t> m_filtered;
};

// Writes a chunk whose type and data are chunk, and whose checksum is crc.
void writeChunk(std::FILE* file, const std::vector<std::uint8_t>& chunk, uLong crc, bool& written)
{
    std::vector<std::uint8_t> length;
    putBigEndian(length, static_cast<std::uint32_t>(chunk.size() - 4));
    std::vector<std::uint8_t> check;
    putBigEndian(check, static_cast<std::uint32_t>(crc));
    written = written && std::fwrite(length.data(), 1, 4, file) == 4 &&
              std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size() &&
              std::fwrite(check.data(), 1, 4, file) == 4;
}

} // namespace

bool writeFramePng(const Bitmap& frame, const std::string& fileName, std::string& error, ThreadPool* helpers)
{
    if (frame.format() != PixelFormat::pf24bit || frame.empty()) {
        error = "only a 24-bit frame with pixels is written as PNG";
        return false;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(frame.width()) + 1;
    const int rowsPerBand = static_cast<int>(std::max<std::size_t>(1, Band_bytes / rowBytes));
    const int bandCount = (frame.height() + rowsPerBand - 1) / rowsPerBand;
    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    {
        std::atomic<int> next{0};
        const auto work = [&] {
            BandCompressor compressor;
            for (int k; (k = next.fetch_add(1)) < bandCount;)
                compressor.compress(frame, rowsPerBand, k, k == bandCount - 1, bands[static_cast<std::size_t>(k)]);
        };
        const unsigned most = helpers ? std::min<unsigned>(helpers->size(), static_cast<unsigned>(bandCount - 1)) : 0;
        runTogether(helpers, most, [&](unsigned) { work(); }, [&] { next = bandCount; });
    }
    uLong adler = bands.front().adler;
    for (std::size_t k = 1; k < bands.size(); ++k)
        adler = adler32_combine(adler, bands[k].adler, static_cast<z_off_t>(bands[k].filteredBytes));
    if (!std::all_of(bands.begin(), bands.end(), [](const Band& band) { return band.ok; })) {
        error = "cannot encode the PNG: out of memory"; // zlib, given room for all it writes, fails for nothing else
        return false;
    }
    Band& last = bands.back();
    const std::size_t checked = last.chunk.size();
    putBigEndian(last.chunk, static_cast<std::uint32_t>(adler));
    last.crc = crc32(last.crc, last.chunk.data() + checked, 4);

    constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header{'I', 'H', 'D', 'R'};
    putBigEndian(header, static_cast<std::uint32_t>(frame.width()));
    putBigEndian(header, static_cast<std::uint32_t>(frame.height()));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, adaptive filters, not interlaced
    const std::vector<std::uint8_t> end{'I', 'E', 'N', 'D'};

    FileInParts file(fileName, {});
    bool written = file.file() != nullptr;
    written = written && std::fwrite(signature, 1, sizeof signature, file.file()) == sizeof signature;
    const auto crcOf = [](const std::vector<std::uint8_t>& chunk) {
        return crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    };
    if (written)
        writeChunk(file.file(), header, crcOf(header), written);
    for (const Band& band : bands)
        if (written)
            writeChunk(file.file(), band.chunk, band.crc, written);
    if (written)
        writeChunk(file.file(), end, crcOf(end), written);
    if (!written || !file.commit()) {
        error = "cannot write the file";
        return false;
    }
    return true;
}

} // namespace pano
