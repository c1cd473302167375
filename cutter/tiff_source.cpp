// Row-by-row reading of the source TIFF over libtiff.
#include "tiff_source.h"

#include "errors.h"
#include "outside_text.h"
#include "thread_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace pano {

namespace {
// Delivers the rows of a TIFF, from a path or from bytes in memory, as interleaved pixels whatever
// the layout in the file. Both constructors go through open, which does not throw when libtiff
// refuses the file but leaves m_tiff null, so the handle has to be checked before the tag getters
// use it. readRows then picks one of three routes: plain reads where the rows lie uncompressed in
// one run, decoded bands for tiles or separate planes, and libtiff's scanlines otherwise. The
// choice of the first route and the last decoded band are remembered between calls. Failed reads
// end in a ReadError that carries libtiff's last message.
TIFF* handle(void* tiff)
{
    return static_cast<TIFF*>(tiff);
}

// Installed by open with m_lastError as userData. Each message replaces the one before, so
// failRead quotes the latest.
int keepError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    // Longer messages are cut to 511 characters and the closing zero.
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    auto* last = static_cast<std::string*>(userData);
    *last = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: nothing reaches libtiff's process-wide handler
}

// The non-zero result marks the warning as handled, so it does not go on to libtiff's global
// handler.
int dropWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};

// The blocks a picture is stored in, tiles or strips, as one band of them is decoded.
struct BlockGeometry {
    bool tiled = false;
    std::uint32_t width = 0, length = 0, blockWidth = 0, blockLength = 0;
    std::uint16_t planes = 1;
    std::size_t rowSize = 0;    // of a decoded row, samples interleaved
    std::size_t pixelBytes = 0; // of a decoded pixel
    std::size_t planeBytes = 0; // of a pixel within one block
};

// False when the header's numbers do not make blocks.
bool blockGeometry(TIFF* tiff, std::size_t rowSize, bool separate, BlockGeometry& blocks)
{
    std::uint16_t samples = 1;
    blocks.tiled = TIFFIsTiled(tiff);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &blocks.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &blocks.length);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (blocks.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blocks.blockWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blocks.blockLength);
    } else {
        blocks.blockWidth = blocks.width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blocks.blockLength);
        blocks.blockLength = std::min(blocks.blockLength, blocks.length);
    }
    blocks.rowSize = rowSize;
    if (blocks.blockWidth == 0 || blocks.blockLength == 0 || blocks.width == 0 || samples == 0 ||
        rowSize % blocks.width != 0)
        return false;
    blocks.planes = separate ? samples : 1;
    blocks.pixelBytes = rowSize / blocks.width;
    blocks.planeBytes = blocks.pixelBytes / blocks.planes;
    return true;
}

// Decodes the blocks from .. to - 1, counted across, of the band of blocks whose top
// row is top, all planes, into band's rows; false when one cannot be decoded.
bool decodeBlocks(TIFF* tiff, const BlockGeometry& blocks, std::uint32_t top, std::uint32_t from, std::uint32_t to,
                  std::vector<std::uint8_t>& block, std::uint8_t* band)
{
    const std::uint32_t rows = std::min(blocks.blockLength, blocks.length - top);
    const auto blockSize = static_cast<tmsize_t>(block.size());
    for (std::uint32_t across = from; across < to; ++across) {
        const std::uint32_t x = across * blocks.blockWidth;
        for (std::uint16_t plane = 0; plane < blocks.planes; ++plane) {
            const tmsize_t read =
                blocks.tiled ? TIFFReadTile(tiff, block.data(), x, top, 0, plane)
                             : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), block.data(), blockSize);
            if (read < 0)
                return false;
            const std::size_t columns = std::min(blocks.blockWidth, blocks.width - x);
            for (std::uint32_t y = 0; y < rows; ++y) {
                const std::uint8_t* in = block.data() + blocks.planeBytes * blocks.blockWidth * y;
                std::uint8_t* out = band + blocks.rowSize * y + blocks.pixelBytes * x + blocks.planeBytes * plane;
                if (blocks.planes == 1) {
                    std::memcpy(out, in, blocks.pixelBytes * columns);
                    continue;
                }
                for (std::size_t i = 0; i < columns; ++i, in += blocks.planeBytes, out += blocks.pixelBytes)
                    std::memcpy(out, in, blocks.planeBytes);
            }
        }
    }
    return true;
}
} // namespace

// File callbacks for libtiff over a span. The bytes are not copied, so the caller's buffer must
// outlive the TiffSource.
struct TiffSource::MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;

    static tmsize_t read(thandle_t file, void* buffer, tmsize_t size)
    {
        auto* self = static_cast<MemoryFile*>(file);
        // A seek may have left the offset past the end. Such a read gives 0 bytes, and the
        // subtraction below cannot wrap. With 100 bytes and offset 90, a request for 20 yields 10.
        if (size < 0 || self->offset >= self->bytes.size())
            return 0;
        const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), self->bytes.size() - self->offset);
        std::memcpy(buffer, self->bytes.data() + self->offset, count);
        self->offset += count;
        return static_cast<tmsize_t>(count);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek(thandle_t file, toff_t offset, int whence)
    {
        auto* self = static_cast<MemoryFile*>(file);
        // toff_t is unsigned, so a backward seek arrives as a huge number and the sum wraps to the
        // right place: 10 back from the end of 100 bytes gives 90.
        const std::uint64_t base = whence == SEEK_CUR ? self->offset : whence == SEEK_END ? self->bytes.size() : 0;
        self->offset = base + offset;
        return self->offset;
    }
    // Nothing to release: the span belongs to the caller and the MemoryFile to m_memory.
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t file) { return static_cast<MemoryFile*>(file)->bytes.size(); }
    // Zero tells libtiff that mapping is not available, so it uses read and seek.
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}
};

TiffSource::TiffSource(const std::string& path, std::size_t memoryLimit) : m_memoryLimit(memoryLimit)
{
    open(path, nullptr);
}

TiffSource::TiffSource(std::span<const std::uint8_t> bytes, std::size_t memoryLimit) : m_memoryLimit(memoryLimit)
{
    open("memory", std::make_unique<MemoryFile>(MemoryFile{bytes}));
}

void* TiffSource::openHandle(const std::string& name, MemoryFile* memory, std::string* lastError,
                             std::size_t memoryLimit)
{
    OpenOptions open;
    TIFFOpenOptionsSetErrorHandlerExtR(open.options, keepError, lastError);
    TIFFOpenOptionsSetWarningHandlerExtR(open.options, dropWarning, nullptr);
    if (memoryLimit > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(open.options, static_cast<tmsize_t>(memoryLimit));
    // No memory mapping: mapped pages of a multi-gigabyte picture would count against
    // the process as they are read, where plain reads keep only one strip.
    TIFF* tiff = memory ? TIFFClientOpenExt(name.c_str(), "rm", memory, MemoryFile::read, MemoryFile::write,
                                            MemoryFile::seek, MemoryFile::close, MemoryFile::size, MemoryFile::map,
                                            MemoryFile::unmap, open.options)
                        : TIFFOpenExt(name.c_str(), "rm", open.options);
    // The picture is read once, from the start to the end: the system may read far ahead.
    if (tiff && !memory)
        posix_fadvise(TIFFFileno(tiff), 0, 0, POSIX_FADV_SEQUENTIAL);
    return tiff;
}

void TiffSource::open(const std::string& name, std::unique_ptr<MemoryFile> memory)
{
    m_lastError = std::make_unique<std::string>();
    m_memory = std::move(memory);
    m_path = name;
    m_tiff = openHandle(name, m_memory.get(), m_lastError.get(), m_memoryLimit);
}

void TiffSource::prefetchRows(std::uint32_t first, std::uint32_t count) const
{
    TIFF* tiff = handle(m_tiff);
    // Rows decoded ahead are read from the disk by the decoding threads, ahead of these.
    if (m_memory || m_ahead || !tiff || count == 0 || TIFFIsTiled(tiff))
        return;
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint32_t planeStrips =
        planarConfiguration() == PLANARCONFIG_SEPARATE && samples > 0 ? strips / samples : strips;
    if (planeStrips == 0)
        return;
    const std::uint32_t from = TIFFComputeStrip(tiff, first, 0);
    const std::uint32_t to = TIFFComputeStrip(tiff, first + count - 1, 0);
    std::uint64_t start = UINT64_MAX, end = 0;
    for (std::uint32_t plane = 0; plane * planeStrips < strips; ++plane)
        for (std::uint32_t strip = from; strip <= to && plane * planeStrips + strip < strips; ++strip) {
            int failed = 0;
            const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, plane * planeStrips + strip, &failed);
            const std::uint64_t bytes =
                failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, plane * planeStrips + strip, &failed);
            if (failed || bytes == 0)
                continue;
            start = std::min(start, offset);
            end = std::max(end, offset + bytes);
        }
    if (start < end && end - start <= static_cast<std::uint64_t>(INT64_MAX))
        posix_fadvise(TIFFFileno(tiff), static_cast<off_t>(start), static_cast<off_t>(end - start),
                      POSIX_FADV_WILLNEED);
}

TiffSource::~TiffSource()
{
    m_ahead.reset();
    if (m_tiff)
        TIFFClose(handle(m_tiff));
}

bool TiffSource::bitsPerSample(std::uint16_t& value) const
{
    // A missing tag yields the TIFF default of 1 and still counts as success.
    return TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_BITSPERSAMPLE, &value) == 1;
}

bool TiffSource::samplesPerPixel(std::uint16_t& value) const
{
    return TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_SAMPLESPERPIXEL, &value) == 1;
}

bool TiffSource::imageWidth(std::uint32_t& value) const
{
    // There is no default for the size: without the tag the result is false and value stays as it
    // was.
    return TIFFGetField(handle(m_tiff), TIFFTAG_IMAGEWIDTH, &value) == 1;
}

bool TiffSource::imageLength(std::uint32_t& value) const
{
    return TIFFGetField(handle(m_tiff), TIFFTAG_IMAGELENGTH, &value) == 1;
}

std::uint16_t TiffSource::planarConfiguration() const
{
    std::uint16_t value = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_PLANARCONFIG, &value);
    return value;
}

std::uint16_t TiffSource::photometric() const
{
    // libtiff has no default for this tag, so a file without it is reported as RGB.
    std::uint16_t value = PHOTOMETRIC_RGB;
    TIFFGetField(handle(m_tiff), TIFFTAG_PHOTOMETRIC, &value);
    return value;
}

std::uint16_t TiffSource::compression() const
{
    std::uint16_t value = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_COMPRESSION, &value);
    return value;
}

void TiffSource::decodeYCbCrAsRgb()
{
    TIFFSetField(handle(m_tiff), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    m_ycbcrAsRgb = true;
}

std::uint16_t TiffSource::sampleFormat() const
{
    std::uint16_t value = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_SAMPLEFORMAT, &value);
    return value;
}

// The three tables belong to libtiff and last no longer than the open file. The outputs are
// changed only on success.
bool TiffSource::colorMap(const std::uint16_t*& red, const std::uint16_t*& green, const std::uint16_t*& blue) const
{
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(handle(m_tiff), TIFFTAG_COLORMAP, &r, &g, &b) != 1 || !r || !g || !b)
        return false;
    red = r;
    green = g;
    blue = b;
    return true;
}

// Bytes of one row with all its samples, or 0 if libtiff cannot tell. An 8-bit RGB row of 1000
// pixels gives 3000, whether stored as one run or as three planes of 1000.
std::size_t TiffSource::rowBytes() const
{
    TIFF* tiff = handle(m_tiff);
    const tmsize_t bytes = TIFFScanlineSize(tiff);
    if (bytes <= 0)
        return 0;
    if (planarConfiguration() != PLANARCONFIG_SEPARATE)
        return static_cast<std::size_t>(bytes);
    // libtiff's scanline is one plane's row.
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    return static_cast<std::size_t>(bytes) * samples;
}

bool TiffSource::oneStrip() const
{
    TIFF* tiff = handle(m_tiff);
    return !TIFFIsTiled(tiff) && TIFFNumberOfStrips(tiff) == 1;
}

bool TiffSource::readsByBand() const
{
    return TIFFIsTiled(handle(m_tiff)) || planarConfiguration() == PLANARCONFIG_SEPARATE;
}

// Gives the file offset of row 0 if all rows follow one another without a gap, so that any row is
// found by multiplication; otherwise -1.
std::int64_t TiffSource::findStoredRows() const
{
    TIFF* tiff = handle(m_tiff);
    std::uint16_t bits = 0, fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t length = 0, rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    // Compression, reversed bits or samples wider than a byte could make the stored bytes differ
    // from what libtiff hands out, so those files keep to the other routes.
    if (TIFFIsTiled(tiff) || planarConfiguration() != PLANARCONFIG_CONTIG || compression() != COMPRESSION_NONE ||
        !bitsPerSample(bits) || bits != 8 || fillOrder != FILLORDER_MSB2LSB || !imageLength(length) || length == 0 ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        return -1;
    const std::uint64_t rowSize = rowBytes();
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    // Without the tag libtiff reports the largest 32-bit number, meaning a single strip; the
    // minimum brings it down to the picture's height.
    const std::uint32_t stripRows = std::min(rowsPerStrip, length);
    // Rounds up without overflow: 100 rows in strips of 30 give 99 / 30 + 1 = 4.
    if (rowSize == 0 || strips != (length - 1) / stripRows + 1)
        return -1;
    // A file that ends early is left to libtiff, whose message says where. Checked
    // first, so that no header makes the strips below many more than the file holds.
    std::uint64_t fileSize = 0;
    if (m_memory) {
        fileSize = m_memory->bytes.size();
    } else {
        struct stat status {};
        if (fstat(TIFFFileno(tiff), &status) != 0)
            return -1;
        fileSize = static_cast<std::uint64_t>(status.st_size);
    }
    int failed = 0;
    const std::uint64_t start = TIFFGetStrileOffsetWithErr(tiff, 0, &failed);
    // Dividing the space left, rather than multiplying rows by their size, cannot overflow. The
    // test of start comes first so that the subtraction does not wrap.
    if (failed || start > fileSize || (fileSize - start) / rowSize < length ||
        start > static_cast<std::uint64_t>(INT64_MAX))
        return -1;
    // Every row lies within the file from here on, so no product below overflows.
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const std::uint64_t top = std::uint64_t{strip} * stripRows;
        const std::uint64_t rows = std::min<std::uint64_t>(stripRows, length - top);
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strip, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, strip, &failed);
        // Each strip must begin where the one before ends: with 30 rows of 3000 bytes, strip 2
        // lies at start + 180000. A longer byte count is accepted, a shorter one is not.
        if (failed || offset != start + top * rowSize || bytes < rows * rowSize)
            return -1;
    }
    return static_cast<std::int64_t>(start);
}

// Returns the number of bytes obtained, fewer than asked at the end of the file or on an error.
// pread leaves alone the file position that libtiff relies on.
std::size_t TiffSource::readStored(std::uint64_t offset, std::size_t size, std::uint8_t* into) const
{
    if (m_memory) {
        const std::size_t available =
            offset < m_memory->bytes.size() ? std::min<std::size_t>(size, m_memory->bytes.size() - offset) : 0;
        std::memcpy(into, m_memory->bytes.data() + offset, available);
        return available;
    }
    const int file = TIFFFileno(handle(m_tiff));
    std::size_t done = 0;
    // pread may deliver less than asked, so it is repeated until the request is filled.
    while (done < size) {
        const ssize_t read = pread(file, into + done, size - done, static_cast<off_t>(offset + done));
        if (read <= 0)
            break;
        done += static_cast<std::size_t>(read);
    }
    return done;
}

void TiffSource::readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    if (m_ahead)
        readAhead(first, count, rows, pitch);
    else
        readHere(first, count, rows, pitch);
}

void TiffSource::readHere(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    TIFF* tiff = handle(m_tiff);
    if (m_storedRows == -2)
        m_storedRows = findStoredRows();
    if (m_storedRows >= 0) {
        // The whole band in one read where the caller's rows lie as closely as the file's.
        const std::size_t size = rowBytes();
        const std::uint64_t start = static_cast<std::uint64_t>(m_storedRows) + first * std::uint64_t{size};
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t rowsAtOnce = pitch == size ? count - done : 1;
            const std::size_t bytes = size * rowsAtOnce;
            const std::size_t read = readStored(start + done * std::uint64_t{size}, bytes, rows + pitch * done);
            if (read < bytes) {
                *m_lastError = "the file is shorter than its strips say";
                failRead(first + done + static_cast<std::uint32_t>(read / size));
            }
            done += rowsAtOnce;
        }
        return;
    }
    const bool byBand = readsByBand();
    const std::size_t bytes = byBand ? rowBytes() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t row = first + i;
        std::uint8_t* target = rows + pitch * i;
        if (byBand) {
            if (m_bandIndex < 0 || row / m_bandLength != static_cast<std::uint64_t>(m_bandIndex))
                readBandOf(row);
            std::memcpy(target, m_band.data() + bytes * (row % m_bandLength), bytes);
        } else if (TIFFReadScanline(tiff, target, row, 0) < 0) {
            failRead(row);
        }
    }
}

void TiffSource::failRead(std::uint32_t row) const
{
    std::string message = "Error reading Source File at row " + std::to_string(row);
    if (!lastError().empty())
        message += " (" + escapeOutsideText(lastError()) + ")";
    throw ReadError(message);
}

void TiffSource::readBandOf(std::uint32_t row)
{
    TIFF* tiff = handle(m_tiff);
    BlockGeometry blocks;
    if (!blockGeometry(tiff, rowBytes(), planarConfiguration() == PLANARCONFIG_SEPARATE, blocks))
        failRead(row);
    m_bandLength = blocks.blockLength;
    const std::uint32_t band = row / blocks.blockLength;
    const std::uint32_t top = band * blocks.blockLength;
    const tmsize_t blockSize = blocks.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    // A band of blocks is as wide as the picture and as high as a block: a header can
    // make that far larger than memory.
    if (blockSize <= 0 || (m_memoryLimit > 0 && (blocks.rowSize * blocks.blockLength +
                                                     static_cast<std::size_t>(blockSize) >
                                                 m_memoryLimit)))
        throw ReadError("Source File has " + std::string(blocks.tiled ? "tiles" : "strips") + " too large to read (" +
                        std::to_string(blocks.blockWidth) + " x " + std::to_string(blocks.blockLength) + " pixels)");
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize));
    m_band.resize(blocks.rowSize * blocks.blockLength);
    const std::uint32_t across = (blocks.width - 1) / blocks.blockWidth + 1;
    if (!decodeBlocks(tiff, blocks, top, 0, across, block, m_band.data())) {
        m_bandIndex = -1;
        failRead(top);
    }
    m_bandIndex = band;
}

// The ring: bands of whole strips, or a row of tiles, each decoded by one or more tasks
// (a row of tiles is shared out by its columns), handed out in the order of the rows.
// A task waits until its band's place in the ring is free: the reader is done with the
// band it held.
struct TiffSource::Ahead {
    struct Band {
        std::unique_ptr<std::uint8_t[]> pixels;
        std::int64_t index = -1; // the band of the picture held
        std::uint32_t pending = 0; // its tasks not yet done
        bool failed = false;
    };
    BlockGeometry blocks;
    std::size_t blockSize = 0;
    bool direct = false;        // contiguous strips, decoded straight into their band
    std::uint32_t bandRows = 0; // rows of a band but the last
    std::uint32_t bands = 0;    // of the picture
    std::uint32_t tasks = 1;    // of a band
    std::vector<Band> ring;

    std::mutex mutex;
    std::condition_variable decoded, freed;
    std::uint64_t nextTask = 0;
    std::uint32_t released = 0; // bands the reader is done with
    std::int64_t reading = -1;  // the band the reader copies from
    bool stop = false;
    std::vector<std::vector<std::uint8_t>> threadBlocks; // each thread's block, allocated before it starts
    std::vector<std::thread> threads;

    ~Ahead()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        freed.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    // One task of a band on a decoding thread's handle; false when a block failed.
    bool decode(TIFF* tiff, std::uint32_t index, std::uint32_t part, std::vector<std::uint8_t>& block,
                std::uint8_t* pixels) const
    {
        const std::uint32_t top = index * bandRows;
        if (blocks.tiled) {
            const std::uint64_t across = (blocks.width - 1) / blocks.blockWidth + 1;
            return decodeBlocks(tiff, blocks, top, static_cast<std::uint32_t>(across * part / tasks),
                                static_cast<std::uint32_t>(across * (part + 1) / tasks), block, pixels);
        }
        const std::uint32_t rows = std::min(bandRows, blocks.length - top);
        for (std::uint32_t y = 0; y < rows; y += blocks.blockLength) {
            std::uint8_t* strip = pixels + blocks.rowSize * y;
            if (!direct) {
                if (!decodeBlocks(tiff, blocks, top + y, 0, 1, block, strip))
                    return false;
                continue;
            }
            const std::size_t bytes = blocks.rowSize * std::min(blocks.blockLength, blocks.length - top - y);
            if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top + y, 0), strip, static_cast<tmsize_t>(bytes)) <
                0)
                return false;
        }
        return true;
    }

    void run(TIFF* tiff, std::vector<std::uint8_t>& block)
    {
        for (;;) {
            Band* band = nullptr;
            std::uint32_t index = 0, part = 0;
            {
                std::unique_lock lock(mutex);
                if (stop || nextTask >= std::uint64_t{bands} * tasks)
                    return;
                index = static_cast<std::uint32_t>(nextTask / tasks);
                part = static_cast<std::uint32_t>(nextTask % tasks);
                ++nextTask;
                freed.wait(lock, [&] { return stop || index < released + ring.size(); });
                if (stop)
                    return;
                band = &ring[index % ring.size()];
                if (band->index != index) {
                    band->index = index;
                    band->pending = tasks;
                    band->failed = false;
                }
            }
            const bool done = tiff && decode(tiff, index, part, block, band->pixels.get());
            std::lock_guard lock(mutex);
            band->failed = band->failed || !done;
            if (--band->pending == 0)
                decoded.notify_all();
        }
    }
};

std::size_t TiffSource::decodeAhead(unsigned threads, std::size_t memory)
{
    TIFF* tiff = handle(m_tiff);
    // No more threads than the processors this process may run on: more would only
    // wait for them, their bands held.
    threads = std::min(threads, usableProcessors());
    if (threads < 2 || !tiff || m_ahead)
        return 0;
    if (m_storedRows == -2)
        m_storedRows = findStoredRows();
    auto ahead = std::make_unique<Ahead>();
    BlockGeometry& blocks = ahead->blocks;
    const bool separate = planarConfiguration() == PLANARCONFIG_SEPARATE;
    if (m_storedRows >= 0 || !blockGeometry(tiff, rowBytes(), separate, blocks) || blocks.length == 0)
        return 0;
    const tmsize_t blockSize = blocks.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const std::uint32_t across = (blocks.width - 1) / blocks.blockWidth + 1;
    const std::uint32_t down = (blocks.length - 1) / blocks.blockLength + 1;
    // A band as readRows would decode it must fit in memory, and there must be more
    // than one block to decode at once.
    if (blockSize <= 0 || std::uint64_t{across} * down < 2 ||
        (m_memoryLimit > 0 && blocks.rowSize * blocks.blockLength + static_cast<std::size_t>(blockSize) > m_memoryLimit))
        return 0;
    ahead->blockSize = static_cast<std::size_t>(blockSize);
    ahead->direct = !blocks.tiled && !separate;
    // Bands of strips of some 2 MiB, so that a task is worth handing out, but at least two
    // a thread over the picture; a row of tiles shared out among the threads.
    constexpr std::size_t bandTarget = std::size_t{2} << 20;
    const std::size_t stripBytes = blocks.rowSize * blocks.blockLength;
    std::uint64_t bandRows = blocks.blockLength;
    if (!blocks.tiled)
        bandRows *= std::max<std::size_t>(
            1, std::min<std::size_t>((down - 1) / (2 * threads) + 1, (bandTarget - 1) / stripBytes + 1));
    if (m_memoryLimit > 0 && bandRows * blocks.rowSize > m_memoryLimit)
        bandRows = blocks.blockLength;
    ahead->bandRows = static_cast<std::uint32_t>(std::min<std::uint64_t>(bandRows, blocks.length));
    ahead->bands = (blocks.length - 1) / ahead->bandRows + 1;
    ahead->tasks = blocks.tiled ? std::min(threads, across) : 1;
    // Every thread busy, a band being read and one decoded waiting for it; no more
    // bands than the picture has, and fewer where the memory does not hold them.
    const std::size_t bandBytes = blocks.rowSize * ahead->bandRows;
    // Each thread's block, libtiff's buffer of a block's compressed bytes, and its codec.
    const std::size_t perThread = (ahead->direct ? 0 : ahead->blockSize) + ahead->blockSize + (std::size_t{1} << 20);
    std::size_t slots = std::min<std::size_t>(ahead->bands, (threads - 1) / ahead->tasks + 3);
    auto bytes = [&] { return slots * bandBytes + threads * perThread; };
    while (slots > 2 && bytes() > memory)
        --slots;
    if (bytes() > memory || (slots < 2 && ahead->tasks < 2))
        return 0;
    ahead->ring.resize(slots);
    for (Ahead::Band& band : ahead->ring)
        band.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(bandBytes);
    ahead->threadBlocks.resize(threads);
    for (std::vector<std::uint8_t>& block : ahead->threadBlocks)
        block.resize(ahead->direct ? 0 : ahead->blockSize);

    const std::string path = m_path;
    const std::span<const std::uint8_t> bytesInMemory = m_memory ? m_memory->bytes : std::span<const std::uint8_t>{};
    const bool inMemory = m_memory != nullptr;
    const std::size_t limit = m_memoryLimit;
    const bool ycbcrAsRgb = m_ycbcrAsRgb;
    Ahead* shared = ahead.get();
    for (unsigned i = 0; i < threads; ++i)
        ahead->threads.emplace_back([=] {
            // A handle that cannot be opened decodes nothing: its tasks fail, and readRows
            // reads their bands itself.
            std::string lastError;
            MemoryFile memoryFile{bytesInMemory};
            TIFF* own = handle(openHandle(path, inMemory ? &memoryFile : nullptr, &lastError, limit));
            if (own && ycbcrAsRgb)
                TIFFSetField(own, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            shared->run(own, shared->threadBlocks[i]);
            if (own)
                TIFFClose(own);
        });
    m_ahead = std::move(ahead);
    return bytes();
}

void TiffSource::readAhead(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    Ahead& ahead = *m_ahead;
    const std::size_t size = ahead.blocks.rowSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t row = first + i;
        const std::uint32_t index = row / ahead.bandRows;
        Ahead::Band& band = ahead.ring[index % ahead.ring.size()];
        const std::uint32_t top = index * ahead.bandRows;
        const std::uint32_t bandEnd = std::min(top + ahead.bandRows, ahead.blocks.length);
        if (ahead.reading != index) {
            bool failed = false;
            {
                std::unique_lock lock(ahead.mutex);
                ahead.released = std::max(ahead.released, index);
                ahead.freed.notify_all();
                ahead.decoded.wait(lock, [&] { return band.index == index && band.pending == 0; });
                failed = band.failed;
            }
            ahead.reading = index;
            // Read again as without the decoding threads, which raises the same error.
            if (failed) {
                readHere(top, bandEnd - top, band.pixels.get(), size);
                band.failed = false;
            }
        }
        std::memcpy(rows + pitch * i, band.pixels.get() + size * (row - top), size);
        if (row + 1 == bandEnd) {
            std::lock_guard lock(ahead.mutex);
            ahead.released = std::max(ahead.released, index + 1);
            ahead.freed.notify_all();
        }
    }
}

} // namespace pano
