// The streaming TIFF writer: sets the tags, asks libtiff what layout they
// amount to, then fills one band of rows at a time (a strip's or a tile row's
// height) and packs it into the strips or tiles of each plane.
#include "tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace pano::tools {
namespace {

// Gives failures found before the file is opened, and those raised through TiffFile, the same
// wording with the path in it.
std::string failureText(const std::string& path, const std::string& what)
{
    return "cannot write TIFF file '" + path + "': " + what;
}

// Owns the libtiff handle, and keeps libtiff's last complaint so that the
// exception can tell why a call failed instead of libtiff printing it apart.
class TiffFile {
public:
    // The handler keeps `this` as its user data, so the object must stay at one address for as
    // long as the handle is open. If opening fails the constructor throws and the destructor
    // doesn't run, which is fine because there is no handle to close.
    TiffFile(const std::string& path, bool bigTiff) : m_path(path)
    {
        TIFFOpenOptions* openOptions = TIFFOpenOptionsAlloc();
        if (!openOptions)
            fail("out of memory");
        TIFFOpenOptionsSetErrorHandlerExtR(openOptions, &TiffFile::onError, this);
        m_tiff = TIFFOpenExt(path.c_str(), bigTiff ? "w8" : "w", openOptions);
        // Freed before the null check, because fail() throws and would otherwise leak the options.
        TIFFOpenOptionsFree(openOptions);
        if (!m_tiff)
            fail("cannot create the file");
    }

    // The body runs before the members are destroyed, so a complaint raised while TIFFClose
    // flushes still finds m_lastError alive.
    ~TiffFile()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
    }

    // A copy would close the same handle twice, and the error handler would go on writing to the
    // first object.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* handle() const { return m_tiff; }

    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(failureText(m_path, m_lastError.empty() ? what : what + ": " + m_lastError));
    }

private:
    // Called by libtiff with the pointer given at open time. Each call replaces the previous
    // message, and text longer than 511 characters is cut by vsnprintf.
    static int onError(TIFF*, void* self, const char* module, const char* format, va_list args)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        auto& lastError = static_cast<TiffFile*>(self)->m_lastError;
        lastError = module && *module ? std::string(module) + ": " + text : std::string(text);
        return 1; // handled here: libtiff must not print it as well
    }

    std::string m_path;
    std::string m_lastError;
    TIFF* m_tiff = nullptr;
};

// There is no default case, so compilers that check enum switches can warn when an enumerator is
// added. The return after the switch catches values outside the enum.
std::uint16_t compressionCode(TiffCompression compression)
{
    switch (compression) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::Lzw: return COMPRESSION_LZW;
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::PackBits: return COMPRESSION_PACKBITS;
    case TiffCompression::Jpeg: return COMPRESSION_JPEG;
    }
    return COMPRESSION_NONE;
}

std::uint16_t photometricCode(TiffPhotometric photometric)
{
    switch (photometric) {
    case TiffPhotometric::MinIsBlack: return PHOTOMETRIC_MINISBLACK;
    case TiffPhotometric::Rgb: return PHOTOMETRIC_RGB;
    case TiffPhotometric::Separated: return PHOTOMETRIC_SEPARATED;
    case TiffPhotometric::YCbCr: return PHOTOMETRIC_YCBCR;
    }
    return PHOTOMETRIC_RGB;
}

// How many samples the colour model itself uses. setTags declares whatever the file holds beyond
// this count as extra samples.
std::uint16_t colourChannels(TiffPhotometric photometric)
{
    switch (photometric) {
    case TiffPhotometric::MinIsBlack: return 1;
    case TiffPhotometric::Separated: return 4;
    case TiffPhotometric::Rgb:
    case TiffPhotometric::YCbCr: return 3;
    }
    return 3;
}

// Runs before the file is opened, so rejected options leave a file already at that path untouched.
// It sees only the options; setTags checks again what libtiff makes of them once tags are omitted.
void checkOptions(const std::string& path, const TiffWriteOptions& options)
{
    auto reject = [&](const std::string& what) { throw std::runtime_error(failureText(path, what)); };
    // The pixel callbacks later divide by the width, so zero must not get past here.
    if (options.width == 0 || options.height == 0)
        reject("width and height must be positive");
    if (options.samplesPerPixel == 0)
        reject("samples per pixel must be positive");
    if (options.bitsPerSample != 1 && options.bitsPerSample != 8 && options.bitsPerSample != 16)
        reject("bits per sample must be 1, 8 or 16");
    // Both zero means strips; just one of them set is ambiguous.
    if ((options.tileWidth == 0) != (options.tileHeight == 0))
        reject("a tiled file needs both a tile width and a tile height");
    // The TIFF format demands multiples of 16. Zero passes too, so striped files aren't affected.
    if (options.tileWidth % 16 != 0 || options.tileHeight % 16 != 0)
        reject("tile width and height must be multiples of 16");
}

// What the file will really hold once libtiff has filled in the tags it was
// not given; the data must follow this, not the options.
struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samplesPerPixel = 0;
    std::uint16_t bitsPerSample = 0;
    // Stays false for a single sample per pixel, where both planar settings give the same data.
    bool separatePlanes = false;
    bool tiled = false;
    std::uint32_t blockWidth = 0;  // tile width, or the picture's width for strips
    std::uint32_t blockHeight = 0; // tile height, or rows per strip
};

// Copies columns [x0, x0 + columns) of the band's rows into `blockRows` rows of
// `out`, one every rowBytes, converting to `bits` per sample. Keeps only
// `plane`, or every sample when plane is negative. A tile reaching past the
// picture repeats its last column and row, which keeps JPEG from ringing
// against a black margin.
void packBlock(const std::uint8_t* band, const Layout& layout, std::uint32_t rows, std::uint32_t blockRows,
               std::uint32_t x0, std::uint32_t columns, int plane, std::size_t rowBytes, std::uint8_t* out)
{
    // Needs rows >= 1 and x0 < layout.width; otherwise the unsigned subtractions here and in the
    // last-row copy wrap around.
    const std::uint16_t spp = layout.samplesPerPixel;
    const std::uint32_t samplesKept = plane < 0 ? spp : 1;
    const std::uint32_t firstSample = plane < 0 ? 0 : static_cast<std::uint32_t>(plane);
    // Counted from x0. With a width of 100 and 64-wide tiles, the tile at x0 = 64 gets min(64, 36)
    // - 1 = 35, so its columns 36 to 63 repeat column 35.
    const std::uint32_t lastColumn = std::min(columns, layout.width - x0) - 1;
    const std::size_t bandRowSize = std::size_t(layout.width) * spp;

    for (std::uint32_t row = 0; row < rows; ++row) {
        // The band holds one byte per sample, interleaved, whatever depth and planar layout the
        // file has. Conversion happens only on the way into `out`.
        const std::uint8_t* source = band + row * bandRowSize + std::size_t(x0) * spp;
        std::uint8_t* target = out + row * rowBytes;
        std::uint32_t x = 0;
        // Interleaved 8-bit data already has the file's form, so the real columns are copied whole
        // and the loop below only fills the margin. For a strip there is no margin and the loop
        // does nothing.
        if (layout.bitsPerSample == 8 && plane < 0) {
            x = lastColumn + 1;
            std::memcpy(target, source, std::size_t(x) * spp);
        }
        // Bits are only ever ORed in below, and the caller reuses the buffer, so bits from the
        // previous block would otherwise show through.
        if (layout.bitsPerSample == 1)
            std::memset(target, 0, rowBytes);
        for (; x < columns; ++x) {
            const std::uint8_t* pixel = source + std::size_t(std::min(x, lastColumn)) * spp + firstSample;
            for (std::uint32_t s = 0; s < samplesKept; ++s) {
                // Index of the sample within the packed row, counted in samples, not bytes; each
                // depth turns it into its own offset.
                const std::size_t k = std::size_t(x) * samplesKept + s;
                switch (layout.bitsPerSample) {
                case 8: target[k] = pixel[s]; break;
                case 16: {
                    // Multiplying by 257 repeats the byte in both halves, so the full range is
                    // reached: 0 stays 0, 128 becomes 0x8080 and 255 becomes 65535.
                    const auto wide = static_cast<std::uint16_t>(pixel[s] * 257);
                    std::memcpy(target + 2 * k, &wide, 2); // native order: libtiff's "w" writes host byte order
                    break;
                }
                default:
                    // Thresholds at 128 and fills each byte from its highest bit. Sample k = 10
                    // lands in byte 1 under the mask 0x80 >> 2 = 0x20.
                    if (pixel[s] & 0x80)
                        target[k >> 3] |= static_cast<std::uint8_t>(0x80 >> (k & 7));
                    break;
                }
            }
        }
    }
    // Must follow the packing, since it copies the finished last row, margin included. Strips pass
    // blockRows equal to rows and skip this.
    for (std::uint32_t row = rows; row < blockRows; ++row)
        std::memcpy(out + row * rowBytes, out + (rows - 1) * rowBytes, rowBytes);
}

// Works in three steps: set the basic tags, read back what libtiff holds, then set the tags that
// depend on those values. The returned Layout is what writeBands sizes its buffers by.
Layout setTags(TiffFile& file, const TiffWriteOptions& options)
{
    TIFF* tiff = file.handle();
    auto omitted = [&](std::uint32_t tag) {
        return std::ranges::find(options.omittedTags, tag) != options.omittedTags.end();
    };
    // The values go through C varargs, so each must have the type libtiff reads for that tag: int
    // for 16-bit tags, a 32-bit unsigned for sizes. An omitted tag is skipped silently and counts
    // as success.
    auto set = [&](std::uint32_t tag, auto... values) {
        if (!omitted(tag) && !TIFFSetField(tiff, tag, values...))
            file.fail("cannot set tag " + std::to_string(tag));
    };

    set(TIFFTAG_IMAGEWIDTH, options.width);
    set(TIFFTAG_IMAGELENGTH, options.height);
    set(TIFFTAG_BITSPERSAMPLE, int{options.bitsPerSample});
    set(TIFFTAG_SAMPLESPERPIXEL, int{options.samplesPerPixel});
    // Compression before photometric and the JPEG pseudo-tags: the JPEG codec
    // only knows them once it is installed.
    set(TIFFTAG_COMPRESSION, int{compressionCode(options.compression)});
    set(TIFFTAG_PHOTOMETRIC, int{photometricCode(options.photometric)});
    set(TIFFTAG_PLANARCONFIG, options.planar == TiffPlanar::Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);

    // An omitted tag reads back as libtiff's default, for example 1 for both BitsPerSample and
    // SamplesPerPixel. Width and height have no default and keep the 0 from Layout, which the
    // check below turns into an error.
    Layout layout;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    layout.separatePlanes = planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    if (layout.width == 0 || layout.height == 0)
        file.fail("a file without ImageWidth or ImageLength cannot hold pixels");
    if (layout.bitsPerSample != 1 && layout.bitsPerSample != 8 && layout.bitsPerSample != 16)
        file.fail("the writer packs 1, 8 or 16 bits per sample, not " + std::to_string(layout.bitsPerSample));

    const std::uint16_t channels = colourChannels(options.photometric);
    if (layout.samplesPerPixel > channels) {
        // The first extra sample is declared as unassociated alpha and the others as unspecified.
        // RGB with 5 samples gives 2 extras: alpha, then unspecified.
        std::vector<std::uint16_t> extra(layout.samplesPerPixel - channels, EXTRASAMPLE_UNSPECIFIED);
        extra[0] = EXTRASAMPLE_UNASSALPHA;
        set(TIFFTAG_EXTRASAMPLES, static_cast<int>(extra.size()), extra.data());
    }

    // With JPEG, YCbCr rows are handed over as RGB and libtiff converts them. With the other
    // compressions the caller's samples are stored as they come, so they must already be Y, Cb,
    // Cr.
    if (options.compression == TiffCompression::Jpeg) {
        set(TIFFTAG_JPEGQUALITY, options.jpegQuality);
        if (options.photometric == TiffPhotometric::YCbCr)
            set(TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    } else if (options.photometric == TiffPhotometric::YCbCr) {
        // Unsubsampled, so a row is plain interleaved Y, Cb, Cr.
        set(TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    }
    // The predictor tag belongs to the codecs that support it, such as LZW and Deflate, so it too
    // has to come after Compression.
    if (options.horizontalPredictor)
        set(TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);

    if (options.tileWidth != 0) {
        set(TIFFTAG_TILEWIDTH, options.tileWidth);
        set(TIFFTAG_TILELENGTH, options.tileHeight);
    } else {
        // Last: libtiff's default strip height depends on the row size.
        set(TIFFTAG_ROWSPERSTRIP, options.rowsPerStrip != 0 ? options.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
    }

    // Asks libtiff instead of the options: omitting both tile tags yields a striped file, and
    // omitting one leaves a zero size that is refused below.
    layout.tiled = TIFFIsTiled(tiff);
    if (layout.tiled) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_TILEWIDTH, &layout.blockWidth);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_TILELENGTH, &layout.blockHeight);
        if (layout.blockWidth == 0 || layout.blockHeight == 0)
            file.fail("a tiled file needs both TileWidth and TileLength");
    } else {
        layout.blockWidth = layout.width;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.blockHeight);
        // RowsPerStrip may legally exceed the height, and libtiff's default is the largest 32-bit
        // value; the upper bound keeps the band buffer no taller than the picture. The lower bound
        // of 1 keeps the loop in writeBands advancing.
        layout.blockHeight = std::clamp<std::uint32_t>(layout.blockHeight, 1, layout.height);
    }
    return layout;
}

// Calls fillRow once per row, from top to bottom, even for separate planes: the band is filled
// once and every plane is packed from it. Memory use follows the block height, not the picture
// height.
void writeBands(TiffFile& file, const Layout& layout, const RowFunction& fillRow)
{
    TIFF* tiff = file.handle();
    const std::uint32_t samplesInBlockRow = layout.blockWidth * (layout.separatePlanes ? 1 : layout.samplesPerPixel);
    // Rounds up to whole bytes: 10 one-bit samples take (10 + 7) / 8 = 2 bytes.
    const std::size_t rowBytes = (std::size_t(samplesInBlockRow) * layout.bitsPerSample + 7) / 8;
    // Both sides must agree on the row size before anything is packed, or libtiff would read the
    // block with the wrong stride. The sign is tested first because the size is signed and 0
    // reports failure.
    const tmsize_t libtiffRowBytes = layout.tiled ? TIFFTileRowSize(tiff) : TIFFScanlineSize(tiff);
    if (libtiffRowBytes <= 0 || std::size_t(libtiffRowBytes) != rowBytes)
        file.fail("the writer cannot produce this layout (libtiff expects " + std::to_string(libtiffRowBytes) +
                  " bytes a row, not " + std::to_string(rowBytes) + ")");

    const std::size_t bandRowSize = std::size_t(layout.width) * layout.samplesPerPixel;
    std::vector<std::uint8_t> band(bandRowSize * layout.blockHeight);
    std::vector<std::uint8_t> block(rowBytes * layout.blockHeight);
    const int planes = layout.separatePlanes ? layout.samplesPerPixel : 1;

    for (std::uint32_t top = 0; top < layout.height; top += layout.blockHeight) {
        // The last band may be short: with a height of 100 and blocks of 64 it has 36 rows. Band
        // rows past that still hold old data, which packBlock doesn't read.
        const std::uint32_t rows = std::min(layout.blockHeight, layout.height - top);
        for (std::uint32_t row = 0; row < rows; ++row)
            fillRow(top + row, std::span(band).subspan(row * bandRowSize, bandRowSize));

        for (int plane = 0; plane < planes; ++plane) {
            const int kept = layout.separatePlanes ? plane : -1;
            const auto sampleIndex = static_cast<std::uint16_t>(plane);
            if (!layout.tiled) {
                packBlock(band.data(), layout, rows, rows, 0, layout.width, kept, rowBytes, block.data());
                // A short last strip is written at its real length, whereas tiles are written at
                // full size with their padding.
                const tmsize_t size = static_cast<tmsize_t>(rows * rowBytes);
                if (TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, top, sampleIndex), block.data(), size) != size)
                    file.fail("cannot write the strip at row " + std::to_string(top));
                continue;
            }
            for (std::uint32_t x0 = 0; x0 < layout.width; x0 += layout.blockWidth) {
                packBlock(band.data(), layout, rows, layout.blockHeight, x0, layout.blockWidth, kept, rowBytes,
                          block.data());
                const auto size = static_cast<tmsize_t>(block.size());
                if (TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, top, 0, sampleIndex), block.data(), size) !=
                    size)
                    file.fail("cannot write the tile at " + std::to_string(x0) + ", " + std::to_string(top));
            }
        }
    }
    // Called explicitly because TIFFClose returns nothing, so a failure to write the directory
    // there couldn't be reported through its result.
    if (!TIFFWriteDirectory(tiff))
        file.fail("cannot write the directory");
}

} // namespace

void writeTiffRows(const std::string& path, const TiffWriteOptions& options, const RowFunction& fillRow)
{
    // Outside the try block: nothing has been created yet, so there is nothing to remove.
    checkOptions(path, options);
    bool created = false;
    try {
        TiffFile file(path, options.bigTiff);
        // Set only once the open has succeeded, so a failed open never deletes what was at the
        // path.
        created = true;
        writeBands(file, setTags(file, options), fillRow);
    } catch (...) {
        // Also reached when fillRow throws. Unwinding has already destroyed `file`, so the handle
        // is closed before the removal, which Windows generally requires.
        if (created) {
            // The error_code overload doesn't throw for a failed removal, so the original
            // exception is the one the caller sees.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
}

void writeTiff(const std::string& path, const TiffWriteOptions& options, const PixelFunction& pixel)
{
    writeTiffRows(path, options, [&](std::uint32_t y, std::span<std::uint8_t> samples) {
        // Taken from the span, because omitting SamplesPerPixel can make the file's count differ
        // from the options. The division is exact: an omitted ImageWidth is refused before any row
        // is asked for.
        const std::size_t spp = samples.size() / options.width;
        for (std::uint32_t x = 0; x < options.width; ++x)
            for (std::size_t s = 0; s < spp; ++s)
                samples[x * spp + s] = pixel(x, y, static_cast<std::uint16_t>(s));
    });
}

void writeTiff(const std::string& path, const TiffWriteOptions& options, std::span<const std::uint8_t> pixels)
{
    // Expects interleaved rows, top row first, one byte per sample at any output depth. Widening
    // to size_t first avoids a 32-bit overflow on 64-bit builds.
    const std::size_t rowSize = std::size_t(options.width) * options.samplesPerPixel;
    if (pixels.size() != rowSize * options.height)
        throw std::runtime_error(failureText(path, "the buffer holds " + std::to_string(pixels.size()) +
                                                       " bytes, not width x height x samples per pixel"));
    writeTiffRows(path, options, [&](std::uint32_t y, std::span<std::uint8_t> samples) {
        const std::uint8_t* row = pixels.data() + y * rowSize;
        if (samples.size() == rowSize) {
            std::memcpy(samples.data(), row, rowSize);
            return;
        }
        // An omitted SamplesPerPixel changed the sample count: keep what fits.
        const std::size_t spp = samples.size() / options.width;
        // For RGB input with that tag omitted, libtiff's default of 1 makes spp 1, so only the
        // first of each three bytes is kept. Samples the buffer doesn't have become 0.
        for (std::uint32_t x = 0; x < options.width; ++x)
            for (std::size_t s = 0; s < spp; ++s)
                samples[x * spp + s] = s < options.samplesPerPixel ? row[x * options.samplesPerPixel + s] : 0;
    });
}

} // namespace pano::tools
