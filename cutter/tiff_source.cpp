// Row-by-row reading of the source TIFF over libtiff.
#include "tiff_source.h"

#include "errors.h"

#include <tiffio.h>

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
}

TiffSource::~TiffSource()
{
    if (m_tiff)
        TIFFClose(handle(m_tiff));
}

bool TiffSource::bitsPerSample(std::uint16_t& value) const
{
    return TIFFGetField(handle(m_tiff), TIFFTAG_BITSPERSAMPLE, &value) == 1;
}

bool TiffSource::samplesPerPixel(std::uint16_t& value) const
{
    return TIFFGetField(handle(m_tiff), TIFFTAG_SAMPLESPERPIXEL, &value) == 1;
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

std::size_t TiffSource::rowBytes() const
{
    const tmsize_t bytes = TIFFScanlineSize(handle(m_tiff));
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

void TiffSource::readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    TIFF* tiff = handle(m_tiff);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t row = first + i;
        std::uint8_t* target = rows + pitch * i;
        if (TIFFIsTiled(tiff)) {
            std::uint32_t tileLength = 0;
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
            if (tileLength == 0)
                failRead(row);
            const std::uint32_t band = row / tileLength;
            if (band != m_bandIndex)
                readTileBand(band);
            const std::size_t bytes = rowBytes();
            std::memcpy(target, m_band.data() + bytes * (row - band * tileLength), bytes);
        } else if (TIFFReadScanline(tiff, target, row, 0) < 0) {
            failRead(row);
        }
    }
}

void TiffSource::failRead(std::uint32_t row) const
{
    std::string message = "Error reading Source File at row " + std::to_string(row);
    if (!lastError().empty())
        message += " (" + lastError() + ")";
    throw ReadError(message);
}

void TiffSource::readTileBand(std::uint32_t band)
{
    TIFF* tiff = handle(m_tiff);
    std::uint32_t width = 0, length = 0, tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    if (tileWidth == 0 || tileLength == 0 || width == 0)
        failRead(band * tileLength);
    const std::size_t rowSize = rowBytes();
    const std::size_t pixelBytes = rowSize / width;
    const tmsize_t tileSize = TIFFTileSize(tiff);
    // A band of tiles is as wide as the picture and as high as a tile: a header can
    // make that far larger than memory.
    if (tileSize <= 0 ||
        (m_memoryLimit > 0 && (rowSize * tileLength + static_cast<std::size_t>(tileSize) > m_memoryLimit)))
        throw ReadError("Source File has tiles too large to read (" + std::to_string(tileWidth) + " x " +
                        std::to_string(tileLength) + " pixels)");
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
    m_band.resize(rowSize * tileLength);
    const std::uint32_t top = band * tileLength;
    const std::uint32_t rows = std::min(tileLength, length - top);
    for (std::uint32_t x = 0; x < width; x += tileWidth) {
        if (TIFFReadTile(tiff, tile.data(), x, top, 0, 0) < 0) {
            m_bandIndex = -1;
            failRead(top);
        }
        const std::size_t columns = std::min(tileWidth, width - x);
        for (std::uint32_t y = 0; y < rows; ++y)
            std::memcpy(m_band.data() + rowSize * y + pixelBytes * x, tile.data() + pixelBytes * tileWidth * y,
                        pixelBytes * columns);
    }
    m_bandIndex = band;
}

} // namespace pano
