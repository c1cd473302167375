// Row-by-row reading of the source TIFF over libtiff.
#include "tiff_source.h"

#include "errors.h"
#include "outside_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pano {

namespace {
TIFF* handle(void* tiff)
{
    return static_cast<TIFF*>(tiff);
}

int keepError(TIFF*, void* userData, const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    auto* last = static_cast<std::string*>(userData);
    *last = module && *module ? std::string(module) + ": " + text : std::string(text);
    return 1; // handled: nothing reaches libtiff's process-wide handler
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct OpenOptions {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OpenOptions() { TIFFOpenOptionsFree(options); }
};
} // namespace

struct TiffSource::MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;

    static tmsize_t read(thandle_t file, void* buffer, tmsize_t size)
    {
        auto* self = static_cast<MemoryFile*>(file);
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
        const std::uint64_t base = whence == SEEK_CUR ? self->offset : whence == SEEK_END ? self->bytes.size() : 0;
        self->offset = base + offset;
        return self->offset;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t file) { return static_cast<MemoryFile*>(file)->bytes.size(); }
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

void TiffSource::open(const std::string& name, std::unique_ptr<MemoryFile> memory)
{
    m_lastError = std::make_unique<std::string>();
    m_memory = std::move(memory);
    OpenOptions open;
    TIFFOpenOptionsSetErrorHandlerExtR(open.options, keepError, m_lastError.get());
    TIFFOpenOptionsSetWarningHandlerExtR(open.options, dropWarning, nullptr);
    if (m_memoryLimit > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(open.options, static_cast<tmsize_t>(m_memoryLimit));
    // No memory mapping: mapped pages of a multi-gigabyte picture would count against
    // the process as they are read, where plain reads keep only one strip.
    if (m_memory)
        m_tiff =
            TIFFClientOpenExt(name.c_str(), "rm", m_memory.get(), MemoryFile::read, MemoryFile::write, MemoryFile::seek,
                              MemoryFile::close, MemoryFile::size, MemoryFile::map, MemoryFile::unmap, open.options);
    else
        m_tiff = TIFFOpenExt(name.c_str(), "rm", open.options);
    // The picture is read once, from the start to the end: the system may read far ahead.
    if (m_tiff && !m_memory)
        posix_fadvise(TIFFFileno(handle(m_tiff)), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void TiffSource::prefetchRows(std::uint32_t first, std::uint32_t count) const
{
    TIFF* tiff = handle(m_tiff);
    if (m_memory || !tiff || count == 0 || TIFFIsTiled(tiff))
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
    if (m_tiff)
        TIFFClose(handle(m_tiff));
}

bool TiffSource::bitsPerSample(std::uint16_t& value) const
{
    return TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_BITSPERSAMPLE, &value) == 1;
}

bool TiffSource::samplesPerPixel(std::uint16_t& value) const
{
    return TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_SAMPLESPERPIXEL, &value) == 1;
}

bool TiffSource::imageWidth(std::uint32_t& value) const
{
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
}

std::uint16_t TiffSource::sampleFormat() const
{
    std::uint16_t value = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(handle(m_tiff), TIFFTAG_SAMPLEFORMAT, &value);
    return value;
}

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

std::int64_t TiffSource::findStoredRows() const
{
    TIFF* tiff = handle(m_tiff);
    std::uint16_t bits = 0, fillOrder = FILLORDER_MSB2LSB;
    std::uint32_t length = 0, rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    if (TIFFIsTiled(tiff) || planarConfiguration() != PLANARCONFIG_CONTIG || compression() != COMPRESSION_NONE ||
        !bitsPerSample(bits) || bits != 8 || fillOrder != FILLORDER_MSB2LSB || !imageLength(length) || length == 0 ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        return -1;
    const std::uint64_t rowSize = rowBytes();
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    const std::uint32_t stripRows = std::min(rowsPerStrip, length);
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
    if (failed || start > fileSize || (fileSize - start) / rowSize < length ||
        start > static_cast<std::uint64_t>(INT64_MAX))
        return -1;
    // Every row lies within the file from here on, so no product below overflows.
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const std::uint64_t top = std::uint64_t{strip} * stripRows;
        const std::uint64_t rows = std::min<std::uint64_t>(stripRows, length - top);
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strip, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, strip, &failed);
        if (failed || offset != start + top * rowSize || bytes < rows * rowSize)
            return -1;
    }
    return static_cast<std::int64_t>(start);
}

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
    const bool tiled = TIFFIsTiled(tiff);
    std::uint32_t width = 0, length = 0, blockWidth = 0, blockLength = 0;
    std::uint16_t samples = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockLength);
    } else {
        blockWidth = width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockLength);
        blockLength = std::min(blockLength, length);
    }
    const std::size_t rowSize = rowBytes();
    if (blockWidth == 0 || blockLength == 0 || width == 0 || samples == 0 || rowSize % width != 0)
        failRead(row);
    m_bandLength = blockLength;
    const std::uint32_t band = row / blockLength;
    const std::uint32_t top = band * blockLength;
    const bool separate = planarConfiguration() == PLANARCONFIG_SEPARATE;
    const std::uint16_t planes = separate ? samples : 1;
    const std::size_t pixelBytes = rowSize / width;
    const std::size_t planeBytes = pixelBytes / planes; // bytes of a pixel within one block
    const tmsize_t blockSize = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    // A band of blocks is as wide as the picture and as high as a block: a header can
    // make that far larger than memory.
    if (blockSize <= 0 ||
        (m_memoryLimit > 0 && (rowSize * blockLength + static_cast<std::size_t>(blockSize) > m_memoryLimit)))
        throw ReadError("Source File has " + std::string(tiled ? "tiles" : "strips") + " too large to read (" +
                        std::to_string(blockWidth) + " x " + std::to_string(blockLength) + " pixels)");
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize));
    m_band.resize(rowSize * blockLength);
    const std::uint32_t rows = std::min(blockLength, length - top);
    for (std::uint32_t x = 0; x < width; x += blockWidth) {
        for (std::uint16_t plane = 0; plane < planes; ++plane) {
            const tmsize_t read =
                tiled ? TIFFReadTile(tiff, block.data(), x, top, 0, plane)
                      : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, top, plane), block.data(), blockSize);
            if (read < 0) {
                m_bandIndex = -1;
                failRead(top);
            }
            const std::size_t columns = std::min(blockWidth, width - x);
            for (std::uint32_t y = 0; y < rows; ++y) {
                const std::uint8_t* from = block.data() + planeBytes * blockWidth * y;
                std::uint8_t* to = m_band.data() + rowSize * y + pixelBytes * x + planeBytes * plane;
                if (planes == 1) {
                    std::memcpy(to, from, pixelBytes * columns);
                    continue;
                }
                for (std::size_t i = 0; i < columns; ++i, from += planeBytes, to += pixelBytes)
                    std::memcpy(to, from, planeBytes);
            }
        }
    }
    m_bandIndex = band;
}

} // namespace pano
