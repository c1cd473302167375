// Makes source pictures for trying and benchmarking the cutter: the Earth
// converted from a JPEG, or a natural-looking noise picture of any size made
// row by row, so that even pictures larger than memory can be produced.
#include "noise_picture.h"
#include "tiff_writer.h"

#include <turbojpeg.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using pano::tools::TiffCompression;
using pano::tools::TiffWriteOptions;

// Turns command-line arguments into one RGB TIFF, taken either from a decoded JPEG or from
// generated noise. main first has the arguments parsed into a Request, where a UsageError ends the
// run with status 2, and then picks the source; failures from there on end it with status 1. The
// JPEG path holds the whole picture in memory, while the noise path hands the TIFF writer a
// callback that makes one row at a time. Both paths get their layout from the same function and
// differ only in size and default compression.
constexpr const char* Default_earth = "/usr/share/xplanet/images/earth.jpg";
constexpr std::uint32_t Fallback_width = 2048;
constexpr std::uint32_t Fallback_height = 1024;

constexpr const char* Usage = "usage: make_sample_tiff OUT.tif --earth [JPEG] [options]\n"
                              "       make_sample_tiff OUT.tif --noise WIDTH HEIGHT [--pattern N] [options]\n"
                              "options:\n"
                              "  --rows-per-strip N   strip height (default: libtiff's, strips of about 8 KiB)\n"
                              "  --compression none|lzw|deflate|packbits|jpeg\n"
                              "                       (default: deflate for --earth, none for --noise)\n"
                              "--earth reads /usr/share/xplanet/images/earth.jpg unless given a JPEG; when that file\n"
                              "is missing, a 2048 x 1024 noise picture is written instead.\n";

// Kept apart from other runtime errors so that main can answer a wrong command line with the usage
// text and status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Owns a TurboJPEG decompressor.
class JpegDecompressor {
public:
    JpegDecompressor() : m_handle(tjInitDecompress())
    {
        // A constructor that throws never gets its destructor run, which is fine here as there is
        // no handle to release. The null argument asks TurboJPEG for its last error outside any
        // handle.
        if (!m_handle)
            throw std::runtime_error(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr2(nullptr));
    }
    ~JpegDecompressor() { tjDestroy(m_handle); }
    // A copy would hold the same handle and destroy it a second time.
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    tjhandle handle() const { return m_handle; }
    // Returns a copy of the text, so the message outlives the decoder when an exception carries it
    // out of decodeJpeg.
    std::string lastError() const { return tjGetErrorStr2(m_handle); }

private:
    tjhandle m_handle;
};

struct Rgb {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

Rgb decodeJpeg(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read '" + path + "'");
    const std::vector<unsigned char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    JpegDecompressor decoder;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The header has to be read first: its width and height decide how large the pixel buffer must
    // be.
    if (tjDecompressHeader3(decoder.handle(), data.data(), data.size(), &width, &height, &subsampling, &colourspace) !=
        0)
        throw std::runtime_error("'" + path + "' is not a readable JPEG: " + decoder.lastError());
    Rgb picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    // Widened to size_t before multiplying, so that the product is not cut to 32 bits. Three bytes
    // per pixel match TJPF_RGB below, and the pitch of 0 there means rows without padding.
    picture.pixels.resize(std::size_t(picture.width) * picture.height * 3);
    if (tjDecompress2(decoder.handle(), data.data(), data.size(), picture.pixels.data(), width, 0, height, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0)
        throw std::runtime_error("cannot decode '" + path + "': " + decoder.lastError());
    return picture;
}

// Accepts digits only, from the first character to the last. For "12x" from_chars reads 12 but
// stops at the x, so end is not the end of the text and the number is refused; empty text, a sign
// and values beyond 64 bits are refused as well.
std::uint64_t parseNumber(std::string_view text, std::string_view what, std::uint64_t maximum)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > maximum)
        throw UsageError(std::string(what) + " must be a whole number up to " + std::to_string(maximum) + ", not '" +
                         std::string(text) + "'");
    return value;
}

TiffCompression parseCompression(std::string_view name)
{
    if (name == "none")
        return TiffCompression::None;
    if (name == "lzw")
        return TiffCompression::Lzw;
    if (name == "deflate")
        return TiffCompression::Deflate;
    if (name == "packbits")
        return TiffCompression::PackBits;
    if (name == "jpeg")
        return TiffCompression::Jpeg;
    throw UsageError("unknown compression '" + std::string(name) + "'");
}

struct Request {
    std::string output;
    bool earth = false;
    std::string jpeg = Default_earth;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The seed of the noise; the same number gives the same picture again.
    std::uint64_t pattern = 1;
    // 0 leaves the strip height to the writer, except for JPEG compression, where baseOptions puts
    // in 16.
    std::uint32_t rowsPerStrip = 0;
    // Empty until --compression is given, because the default depends on the source and is only
    // known in baseOptions.
    std::optional<TiffCompression> compression;
};

Request parseArguments(const std::vector<std::string_view>& args)
{
    Request request;
    bool modeGiven = false;
    // Moves the caller's index onto the value it returns, so the loop's own ++i then goes on to
    // the next option.
    auto value = [&](std::size_t& i) {
        if (i + 1 >= args.size())
            throw UsageError(std::string(args[i]) + " needs a value");
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--earth") {
            request.earth = true;
            modeGiven = true;
            // The JPEG is optional, so whatever follows is taken for it unless it starts with two
            // dashes. An output name placed directly after --earth would therefore be read as the
            // JPEG.
            if (i + 1 < args.size() && !args[i + 1].starts_with("--"))
                request.jpeg = args[++i];
        } else if (arg == "--noise") {
            modeGiven = true;
            const std::uint32_t limit = 1u << 30;
            // Two separate statements, because each call of value(i) steps to the next argument:
            // the width has to be taken before the height. The limit of 2^30 keeps both casts to
            // 32 bits lossless.
            request.width = static_cast<std::uint32_t>(parseNumber(value(i), "WIDTH", limit));
            request.height = static_cast<std::uint32_t>(parseNumber(value(i), "HEIGHT", limit));
            if (request.width == 0 || request.height == 0)
                throw UsageError("WIDTH and HEIGHT must be positive");
        } else if (arg == "--pattern") {
            request.pattern = parseNumber(value(i), "--pattern", UINT64_MAX);
        } else if (arg == "--rows-per-strip") {
            request.rowsPerStrip = static_cast<std::uint32_t>(parseNumber(value(i), "--rows-per-strip", UINT32_MAX));
        } else if (arg == "--compression") {
            request.compression = parseCompression(value(i));
        } else if (arg == "-h" || arg == "--help") {
            // Leaves at once, before the checks for an output file and a mode, so --help works
            // alone.
            std::cout << Usage;
            std::exit(0);
        } else if (arg.starts_with("-")) {
            throw UsageError("unknown option '" + std::string(arg) + "'");
        } else if (request.output.empty()) {
            request.output = arg;
        } else {
            throw UsageError("unexpected argument '" + std::string(arg) + "'");
        }
    }
    if (request.output.empty())
        throw UsageError("no output file");
    if (!modeGiven)
        throw UsageError("choose --earth or --noise");
    return request;
}

// Decides between classic TIFF and BigTIFF by the uncompressed size, whatever the compression,
// with 64 MiB kept free below 4 GiB. A picture of 30000 x 30000 has 2.7 billion bytes and stays
// classic; one of 40000 x 40000 has 4.8 billion and becomes BigTIFF.
TiffWriteOptions baseOptions(const Request& request, std::uint32_t width, std::uint32_t height,
                             TiffCompression defaultCompression)
{
    TiffWriteOptions options;
    options.width = width;
    options.height = height;
    options.samplesPerPixel = 3;
    options.compression = request.compression.value_or(defaultCompression);
    options.rowsPerStrip = request.rowsPerStrip;
    // JPEG in TIFF is only worth it as YCbCr, and its strips must hold whole
    // 16-row MCU bands.
    if (options.compression == TiffCompression::Jpeg) {
        options.photometric = pano::tools::TiffPhotometric::YCbCr;
        // Only an unset height is replaced; one given with --rows-per-strip is passed on
        // unchanged.
        if (options.rowsPerStrip == 0)
            options.rowsPerStrip = 16;
    }
    // Large pictures overflow the 4 GiB offsets of classic TIFF.
    options.bigTiff = std::uint64_t(width) * height * 3 > (std::uint64_t(4) << 30) - (std::uint64_t(64) << 20);
    return options;
}

void writeNoise(const Request& request, std::uint32_t width, std::uint32_t height)
{
    pano::tools::NoisePicture picture(width, height, request.pattern);
    // The lambda refers to the local picture, which lives until the writer returns. The writer
    // asks for rows from top to bottom, the order in which NoisePicture can reuse the row above.
    pano::tools::writeTiffRows(
        request.output, baseOptions(request, width, height, TiffCompression::None),
        [&picture](std::uint32_t y, std::span<std::uint8_t> samples) { picture.fillRow(y, samples); });
    std::cout << request.output << ": " << width << " x " << height << " noise, pattern " << request.pattern << "\n";
}

void writeEarth(const Request& request)
{
    const Rgb earth = decodeJpeg(request.jpeg);
    pano::tools::writeTiff(request.output, baseOptions(request, earth.width, earth.height, TiffCompression::Deflate),
                           std::span<const std::uint8_t>(earth.pixels));
    std::cout << request.output << ": " << earth.width << " x " << earth.height << " from " << request.jpeg << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    Request request;
    try {
        // The views point into argv, which lasts as long as the program; Request keeps its own
        // copies of the names.
        request = parseArguments(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "make_sample_tiff: " << error.what() << "\n" << Usage;
        return 2;
    }
    try {
        // --earth wins when both modes are given, and the noise size is then ignored.
        if (!request.earth) {
            writeNoise(request, request.width, request.height);
        } else if (!std::filesystem::exists(request.jpeg)) {
            // Goes to the error stream, and the run still counts as a success. The check applies
            // to a JPEG named by the user just as to the default one.
            std::cerr << "make_sample_tiff: " << request.jpeg << " not found, writing a " << Fallback_width << " x "
                      << Fallback_height << " noise picture instead\n";
            writeNoise(request, Fallback_width, Fallback_height);
        } else {
            writeEarth(request);
        }
    } catch (const std::exception& error) {
        std::cerr << "make_sample_tiff: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
