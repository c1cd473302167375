// The floor under a cut of one source picture: what its decoding and its tiles'
// encoding cost on one thread, measured from memory with the libraries the cutter
// uses. The source is decoded whole (libtiff strip by strip or tile by tile, libjpeg
// row by row, libpng row by row) into a reused buffer, only the decoding timed; then
// every tile of every level of the own layout's grid over its pixels is encoded at the
// quality given with the tiles' encoder, only the encoding timed. source_bench.sh
// takes the larger of the serial decoding (where the format has a single decoder) and
// (decoding + encoding) / cores as the floor no cut of this source can go below.
//
// Usage: source_floor SOURCE [RUNS [QUALITY]]   (defaults 3, 80)
// Prints key-value lines: width, height, decode_seconds, encode_seconds (the medians
// of RUNS), tiles, single_decoder (1: the format decodes on one thread only).
#include "jpeg/tile_codec.h"
#include "pyramid_geometry.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <png.h>
#include <tiffio.h>
extern "C" {
#include <jpeglib.h>
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Tile_size_exponent = 8; // the own layout's default tiles, 256 x 256
constexpr int Rows_a_batch = 64;      // rows the row-by-row decoders give at once

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

// A decoded picture, three bytes a pixel, rows packed.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    std::size_t pitch() const { return 3 * static_cast<std::size_t>(width); }
};

// Time added up over many spans: the decoding is counted, the copying of each batch
// into the picture between the spans not.
class Stopwatch {
public:
    void start() { m_from = Clock::now(); }
    void stop() { m_seconds += std::chrono::duration<double>(Clock::now() - m_from).count(); }
    double seconds() const { return m_seconds; }

private:
    Clock::time_point m_from;
    double m_seconds = 0;
};

bool endsWith(const std::string& text, const std::string& end)
{
    if (text.size() < end.size())
        return false;
    std::string tail = text.substr(text.size() - end.size());
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == end;
}

// libtiff: every strip (or tile) read whole with TIFFReadEncodedStrip (Tile); JPEG in
// TIFF handed out as RGB, as the cutter asks for it. One strip is one decoder.
double decodeTiff(const std::string& path, Picture& picture, bool& singleDecoder)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        fail("libtiff cannot open " + path);
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (samples != 3 || bits != 8 || planar != PLANARCONFIG_CONTIG)
        fail(path + ": only 8-bit RGB TIFFs in one plane are measured");
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.assign(picture.pitch() * height, 0);
    const std::size_t pitch = picture.pitch();
    Stopwatch watch;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        const std::size_t tilePitch = 3 * static_cast<std::size_t>(tileWidth);
        singleDecoder = false;
        for (std::uint32_t y = 0; y < height; y += tileHeight) {
            for (std::uint32_t x = 0; x < width; x += tileWidth) {
                watch.start();
                const tmsize_t got = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                                         static_cast<tmsize_t>(tile.size()));
                watch.stop();
                if (got < 0)
                    fail(path + ": a tile does not decode");
                const std::uint32_t columns = std::min(tileWidth, width - x);
                for (std::uint32_t row = 0; row < tileHeight && y + row < height; ++row)
                    std::memcpy(picture.pixels.data() + (y + row) * pitch + 3 * std::size_t{x},
                                tile.data() + row * tilePitch, 3 * std::size_t{columns});
            }
        }
    } else {
        std::uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        rowsPerStrip = std::min(rowsPerStrip, height);
        const tstrip_t strips = TIFFNumberOfStrips(tiff);
        singleDecoder = strips == 1;
        std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(tiff)));
        for (tstrip_t s = 0; s < strips; ++s) {
            watch.start();
            const tmsize_t got = TIFFReadEncodedStrip(tiff, s, strip.data(), static_cast<tmsize_t>(strip.size()));
            watch.stop();
            if (got < 0)
                fail(path + ": a strip does not decode");
            const std::size_t offset = static_cast<std::size_t>(s) * rowsPerStrip * pitch;
            std::memcpy(picture.pixels.data() + offset, strip.data(),
                        std::min(static_cast<std::size_t>(got), picture.pixels.size() - offset));
        }
    }
    TIFFClose(tiff);
    return watch.seconds();
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg: jpeg_read_scanlines into RGB rows. A picture without restart markers is one
// entropy-coded stream: one decoder.
double decodeJpeg(const std::string& path, Picture& picture, bool& singleDecoder)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail("cannot open " + path);
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
    };
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        fail(path + ": libjpeg cannot decode it");
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    picture.width = static_cast<int>(info.image_width);
    picture.height = static_cast<int>(info.image_height);
    picture.pixels.assign(picture.pitch() * info.image_height, 0);
    const std::size_t pitch = picture.pitch();
    std::vector<std::uint8_t> batch(pitch * Rows_a_batch);
    std::vector<JSAMPROW> rows(Rows_a_batch);
    Stopwatch watch;
    watch.start();
    jpeg_start_decompress(&info);
    watch.stop();
    singleDecoder = info.restart_interval == 0;
    while (info.output_scanline < info.output_height) {
        const JDIMENSION top = info.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(Rows_a_batch, info.output_height - top);
        watch.start();
        for (JDIMENSION done = 0; done < count;) {
            JSAMPROW row = batch.data() + pitch * done;
            done += jpeg_read_scanlines(&info, &row, 1);
        }
        watch.stop();
        std::memcpy(picture.pixels.data() + top * pitch, batch.data(), pitch * count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return watch.seconds();
}

// libpng: png_read_row into RGB rows. One zlib stream: one decoder.
double decodePng(const std::string& path, Picture& picture, bool& singleDecoder)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        fail("libpng cannot start");
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        fail(path + ": libpng cannot decode it");
    }
    png_init_io(png, file);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        fail(path + ": only 8-bit RGB PNGs without interlacing are measured");
    picture.width = static_cast<int>(png_get_image_width(png, info));
    picture.height = static_cast<int>(png_get_image_height(png, info));
    picture.pixels.assign(picture.pitch() * static_cast<std::size_t>(picture.height), 0);
    const std::size_t pitch = picture.pitch();
    std::vector<std::uint8_t> batch(pitch * Rows_a_batch);
    singleDecoder = true;
    Stopwatch watch;
    for (int top = 0; top < picture.height; top += Rows_a_batch) {
        const int count = std::min(Rows_a_batch, picture.height - top);
        watch.start();
        for (int i = 0; i < count; ++i)
            png_read_row(png, batch.data() + pitch * static_cast<std::size_t>(i), nullptr);
        watch.stop();
        std::memcpy(picture.pixels.data() + static_cast<std::size_t>(top) * pitch, batch.data(),
                    pitch * static_cast<std::size_t>(count));
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return watch.seconds();
}

double decode(const std::string& path, Picture& picture, bool& singleDecoder)
{
    if (endsWith(path, ".tif") || endsWith(path, ".tiff"))
        return decodeTiff(path, picture, singleDecoder);
    if (endsWith(path, ".jpg") || endsWith(path, ".jpeg"))
        return decodeJpeg(path, picture, singleDecoder);
    if (endsWith(path, ".png"))
        return decodePng(path, picture, singleDecoder);
    fail(path + ": not a .tif, .jpg or .png");
}

// The next level: 2 x 2 averages, its dimensions the own layout's. Only its pixels'
// likeness to a real level matters (what the encoder has to code), not its exact values.
Picture halve(const Picture& from, int width, int height)
{
    Picture to;
    to.width = width;
    to.height = height;
    to.pixels.resize(to.pitch() * static_cast<std::size_t>(height));
    const std::size_t fromPitch = from.pitch();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* top = from.pixels.data() + std::min(2 * y, from.height - 1) * fromPitch;
        const std::uint8_t* bottom = from.pixels.data() + std::min(2 * y + 1, from.height - 1) * fromPitch;
        std::uint8_t* out = to.pixels.data() + static_cast<std::size_t>(y) * to.pitch();
        for (int x = 0; x < width; ++x) {
            const std::size_t left = 3 * static_cast<std::size_t>(std::min(2 * x, from.width - 1));
            const std::size_t right = 3 * static_cast<std::size_t>(std::min(2 * x + 1, from.width - 1));
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = static_cast<std::uint8_t>(
                    (top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c] + 2) / 4);
        }
    }
    return to;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 2 || argc > 4) {
            std::cerr << "usage: source_floor SOURCE [RUNS [QUALITY]]\n";
            return 2;
        }
        const std::string path = argv[1];
        const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
        const int quality = argc > 3 ? std::stoi(argv[3]) : 80;
        if (runs < 1 || quality < 1 || quality > 100)
            fail("RUNS must be at least 1 and QUALITY 1 to 100");

        Picture picture;
        bool singleDecoder = false;
        std::vector<double> decodeTimes;
        for (int i = 0; i < runs; ++i)
            decodeTimes.push_back(decode(path, picture, singleDecoder));

        const pano::PyramidGeometry geometry(picture.width, picture.height, Tile_size_exponent);
        std::vector<Picture> levels;
        levels.push_back(std::move(picture));
        for (int layer = 1; layer < geometry.layerCount(); ++layer)
            levels.push_back(halve(levels.back(), geometry.layerWidth(layer), geometry.layerHeight(layer)));

        pano::JpegEncoder encoder;
        std::vector<std::uint8_t> jpeg;
        std::vector<double> encodeTimes;
        for (int i = 0; i < runs; ++i) {
            const Clock::time_point from = Clock::now();
            for (int layer = 0; layer < geometry.layerCount(); ++layer) {
                const Picture& level = levels[static_cast<std::size_t>(layer)];
                for (std::int64_t tile = 0; tile < geometry.tilesInLayer(layer); ++tile) {
                    const pano::TileRect rect = geometry.tileRect(layer, tile);
                    const std::uint8_t* corner = level.pixels.data() +
                                                 static_cast<std::size_t>(rect.y) * level.pitch() +
                                                 3 * std::size_t(rect.x);
                    if (!encoder.encode(corner, rect.width, rect.height, level.pitch(), 3, false, quality, jpeg))
                        fail("a tile does not encode");
                }
            }
            encodeTimes.push_back(std::chrono::duration<double>(Clock::now() - from).count());
        }

        std::printf("width %d\nheight %d\ndecode_seconds %.3f\nencode_seconds %.3f\ntiles %lld\nsingle_decoder %d\n",
                    levels[0].width, levels[0].height, median(decodeTimes), median(encodeTimes),
                    static_cast<long long>(geometry.tileCount()), singleDecoder ? 1 : 0);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "source_floor: " << error.what() << "\n";
        return 1;
    }
}
