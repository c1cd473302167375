// TIFFs decoded ahead on several threads (TiffSource::decodeAhead): every strip and
// tile arrangement, cut on one worker and on eight, gives the same pyramid byte for
// byte in the own layout and in Deep Zoom, or the same message when a strip cannot be
// decoded; the rows decoded ahead, from a file or from memory, are the rows read
// without the threads.
#include "cut_it.h"
#include "errors.h"
#include "open_source.h"
#include "picture_source.h"
#include "test_support.h"
#include "tiff_source.h"
#include "tiff_writer.h"

#include <sched.h>
#include <tiffio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace pano {
namespace {

using testing::RecordingProgress;
using testing::TempDir;
using tools::TiffWriteOptions;
using Bytes = std::vector<std::uint8_t>;

// Neither side is a multiple of the strip or tile sizes used below, apart from the one-row and
// whole-height strips, so the last strip or tile is a partial one. Strips of 7 rows give 43
// strips, the last with 6 rows; tiles of 16 give 34 by 19, the last column covering 2 pixels and
// the last row 12.
constexpr std::uint32_t Width = 530, Height = 300;

// A palette picture written with libtiff itself, which the shared writer does not make.
void writePaletteTiff(const std::string& path, std::uint32_t rowsPerStrip)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, Width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, Height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // A TIFF colour map holds 16-bit values, so an 8-bit level is multiplied by 257 to span the
    // full range: 255 becomes 65535.
    std::vector<std::uint16_t> map(3 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
        map[i] = static_cast<std::uint16_t>(i * 257);
        map[256 + i] = static_cast<std::uint16_t>((255 - i) * 257);
        // The three channels follow different curves, so a wrong index or swapped channels shows
        // in the colours. Index 100 gives the levels 100, 155 and 188, the last from 700 modulo
        // 256.
        map[512 + i] = static_cast<std::uint16_t>((i * 7 % 256) * 257);
    }
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    Bytes row(Width);
    for (std::uint32_t y = 0; y < Height; ++y) {
        for (std::uint32_t x = 0; x < Width; ++x)
            row[x] = testing::smooth(x, y, 0);
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    }
    TIFFClose(tiff);
}

// Fills the strip in the middle of the file with bytes no decoder takes.
void spoilMiddleStrip(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // With 7 rows a strip this is strip 21 of 43, rows 147 to 153; with one row a strip it is row
    // 150. Separate planes count their strips one plane after another, so 129 / 2 = 64 is strip 21
    // of the second plane.
    const std::uint32_t strip = TIFFNumberOfStrips(tiff) / 2;
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip), count = TIFFGetStrileByteCount(tiff, strip);
    TIFFClose(tiff);
    // Opening for both reading and writing keeps the existing contents; writing alone would
    // truncate the file.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    // Exactly as many bytes as the strip had stored are replaced, so the directory and the
    // neighbouring strips stay intact and the file still opens.
    file << std::string(static_cast<std::size_t>(count), '\xff');
}

struct Arrangement {
    // More than a label: the tests read it. A name starting with "a strip" must fail to decode,
    // while one starting with "one strip" or containing "uncompressed" is not required to decode
    // ahead. Renaming an entry can change what is checked.
    const char* what;
    std::function<void(const std::string&)> write;
};

// Builds the write step of an arrangement: the common RGB options, adjusted by change, are written
// out, and spoil then damages the finished file if one was given.
std::function<void(const std::string&)> written(std::function<void(TiffWriteOptions&)> change,
                                                std::function<void(const std::string&)> spoil = {})
{
    // Captured by value because the returned function runs long after the parameters of this call
    // are gone.
    return [=](const std::string& path) {
        TiffWriteOptions options = testing::rgb(Width, Height);
        change(options);
        tools::writeTiff(path, options, testing::smooth);
        if (spoil)
            spoil(path);
    };
}

const Arrangement arrangements[] = {
    {"one strip, LZW", written([](auto& o) {
         o.compression = tools::TiffCompression::Lzw;
         o.rowsPerStrip = Height;
     })},
    {"one row a strip, LZW with predictor", written([](auto& o) {
         o.compression = tools::TiffCompression::Lzw;
         o.horizontalPredictor = true;
         o.rowsPerStrip = 1;
     })},
    {"strips of 7 rows, Deflate", written([](auto& o) {
         o.compression = tools::TiffCompression::Deflate;
         o.rowsPerStrip = 7;
     })},
    {"strips of 61 rows, LZW", written([](auto& o) {
         o.compression = tools::TiffCompression::Lzw;
         // Five strips, the last with 56 rows.
         o.rowsPerStrip = 61;
     })},
    {"strips of 7 rows, uncompressed RGBA", written([](auto& o) {
         o.samplesPerPixel = 4;
         o.rowsPerStrip = 7;
     })},
    {"tiles of 16, Deflate", written([](auto& o) {
         o.compression = tools::TiffCompression::Deflate;
         o.tileWidth = o.tileHeight = 16;
     })},
    {"tiles of 512, LZW", written([](auto& o) {
         o.compression = tools::TiffCompression::Lzw;
         // A tile is taller than the picture, and the second of the two across holds just 18
         // columns of it.
         o.tileWidth = o.tileHeight = 512;
     })},
    {"separate planes, strips of 7 rows, LZW", written([](auto& o) {
         o.compression = tools::TiffCompression::Lzw;
         o.planar = tools::TiffPlanar::Separate;
         o.rowsPerStrip = 7;
     })},
    {"separate planes, tiles of 16", written([](auto& o) {
         o.planar = tools::TiffPlanar::Separate;
         o.tileWidth = o.tileHeight = 16;
     })},
    {"16-bit, strips of 7 rows, Deflate", written([](auto& o) {
         o.bitsPerSample = 16;
         o.compression = tools::TiffCompression::Deflate;
         o.rowsPerStrip = 7;
     })},
    {"16-bit grey, tiles of 16", written([](auto& o) {
         o.bitsPerSample = 16;
         o.samplesPerPixel = 1;
         o.photometric = tools::TiffPhotometric::MinIsBlack;
         o.tileWidth = o.tileHeight = 16;
     })},
    {"palette, strips of 7 rows", [](const std::string& path) { writePaletteTiff(path, 7); }},
    {"JPEG-compressed YCbCr, strips of 16 rows", written([](auto& o) {
         o.photometric = tools::TiffPhotometric::YCbCr;
         o.compression = tools::TiffCompression::Jpeg;
         // JPEG codes blocks of 8 rows, or 16 when colour is halved vertically, so 16 rows a strip
         // suits both; the last strip has 12.
         o.rowsPerStrip = 16;
     })},
    {"a strip in the middle spoilt, strips of 7 rows, Deflate", written(
                                                                    [](auto& o) {
                                                                        o.compression =
                                                                            tools::TiffCompression::Deflate;
                                                                        o.rowsPerStrip = 7;
                                                                    },
                                                                    spoilMiddleStrip)},
    {"a strip in the middle spoilt, one row a strip, LZW", written(
                                                               [](auto& o) {
                                                                   o.compression = tools::TiffCompression::Lzw;
                                                                   o.rowsPerStrip = 1;
                                                               },
                                                               spoilMiddleStrip)},
    {"a strip in the middle spoilt, separate planes", written(
                                                          [](auto& o) {
                                                              o.compression = tools::TiffCompression::Deflate;
                                                              // The damage falls in one plane, so the same rows
                                                              // can still be decoded in the other two.
                                                              o.planar = tools::TiffPlanar::Separate;
                                                              o.rowsPerStrip = 7;
                                                          },
                                                          spoilMiddleStrip)},
};

// Keys are paths relative to root, so cuts made in different directories can be compared, and the
// map's sorting hides the order in which the directory was listed.
std::map<std::string, Bytes> filesUnder(const std::filesystem::path& root)
{
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != "source.tif")
            files[std::filesystem::relative(entry.path(), root).string()] = testing::fileBytes(entry.path().string());
    return files;
}

// The files a cut leaves, or its message.
struct Outcome {
    std::map<std::string, Bytes> files;
    // Empty when the cut succeeded.
    std::string message;
};

Outcome cutWith(const std::string& source, LayoutKind layout, unsigned threads)
{
    TempDir out;
    CutSettings settings{source, 6, 80, Planar, 0};
    settings.layout = layout;
    CutOptions options;
    options.root = out.root();
    options.threads = threads;
    // Never asks to stop, and also checks in each cut that the tile count rises by one at a time,
    // whatever the number of workers.
    RecordingProgress progress;
    Outcome outcome;
    try {
        cutPyramid(settings, progress, options);
    } catch (const Error& error) {
        outcome.message = error.what();
    }
    // Collected after a failure too, so the test can see what an abandoned cut left behind.
    outcome.files = filesUnder(out.path());
    return outcome;
}

TEST(TiffDecodedAhead, eightWorkersCutTheSamePyramidAsOne)
{
    for (const Arrangement& arrangement : arrangements) {
        SCOPED_TRACE(arrangement.what);
        TempDir dir;
        arrangement.write(dir / "source.tif");
        for (const LayoutKind layout : {LayoutKind::Own, LayoutKind::DeepZoom}) {
            SCOPED_TRACE(layout == LayoutKind::Own ? "own layout" : "Deep Zoom");
            const Outcome one = cutWith(dir / "source.tif", layout, 1);
            const Outcome eight = cutWith(dir / "source.tif", layout, 8);
            // The message goes on to give a row, so eight workers must report the same failing
            // place as one, not whichever strip failed first in time.
            EXPECT_EQ(eight.message, one.message);
            const bool spoilt = std::string(arrangement.what).starts_with("a strip");
            if (spoilt) {
                EXPECT_TRUE(one.message.starts_with("Error reading Source File at row ")) << one.message;
                // Tiles may remain after a failure, but no .txt or .dzi file that would make the
                // pyramid look finished.
                for (const auto& [name, bytes] : eight.files)
                    EXPECT_FALSE(name.ends_with(".txt") || name.ends_with(".dzi")) << name << " written";
                continue;
            }
            EXPECT_EQ(one.message, "");
            // Two empty results would compare equal, so a minimum number of files is required
            // first.
            EXPECT_GT(one.files.size(), 10u);
            EXPECT_TRUE(eight.files == one.files) << "the pyramids differ";
        }
    }
}

// Rows read pitch bytes apart, 13 at a time so that the reads straddle the bands,
// or the message of the read that failed.
std::pair<Bytes, std::string> rowsOf(TiffSource& source)
{
    std::uint32_t height = 0;
    source.imageLength(height);
    // The 5 spare bytes between rows start as zero and are compared with the rest, so a reader
    // that writes past a row's end can be noticed.
    const std::size_t pitch = source.rowBytes() + 5;
    Bytes rows(pitch * height);
    try {
        // 300 rows take 24 reads, the last of a single row. With strips of 7, the first read takes
        // strip 0 and six rows of strip 1.
        for (std::uint32_t row = 0; row < height; row += 13)
            source.readRows(row, std::min<std::uint32_t>(13, height - row), rows.data() + pitch * row, pitch);
    } catch (const ReadError& error) {
        // Rows read before the failure are dropped, leaving the message alone to be compared.
        return {{}, error.what()};
    }
    return {rows, ""};
}

TEST(TiffDecodedAhead, rowsFromAFileOrFromMemoryAreTheRowsReadWithoutThreads)
{
    cpu_set_t allowed;
    // Counts the processors this process may run on, which can be fewer than the machine has.
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor: nothing is decoded ahead";
    for (const Arrangement& arrangement : arrangements) {
        SCOPED_TRACE(arrangement.what);
        TempDir dir;
        arrangement.write(dir / "source.tif");
        // Declared before the sources that read from it, so the bytes outlive them.
        const Bytes file = testing::fileBytes(dir / "source.tif");
        // libtiff's messages name the file, or "memory".
        TiffSource plain(dir / "source.tif"), plainInMemory(file, 0);
        ASSERT_TRUE(plain.isOpen());
        validateSource(plain);
        validateSource(plainInMemory);
        // Kept apart because a failing read gives a different message for a file and for memory.
        const auto expected = rowsOf(plain), expectedInMemory = rowsOf(plainInMemory);
        // Rows as stored are read straight into the reader's memory, and a single strip
        // has nothing to share out.
        const std::string what = arrangement.what;
        const bool ahead = !what.starts_with("one strip") && what.find("uncompressed") == std::string::npos;
        // Memory for a few bands, then for the whole ring.
        for (const std::size_t memory : {std::size_t{3} << 20, std::size_t{256} << 20}) {
            // Fresh sources for each memory size; each is validated, then told to decode ahead,
            // before its rows are read.
            TiffSource fromFile(dir / "source.tif"), fromMemory(file, 0);
            validateSource(fromFile);
            validateSource(fromMemory);
            const std::size_t keptFromFile = fromFile.decodeAhead(8, memory);
            const std::size_t keptFromMemory = fromMemory.decodeAhead(3, memory);
            // The returned figure is the memory kept for decoding ahead and must stay within the
            // allowance.
            EXPECT_LE(keptFromFile, memory);
            EXPECT_LE(keptFromMemory, memory);
            // True just for the 256 MiB pass; with 3 MiB, keeping nothing is accepted.
            if (ahead && memory > (std::size_t{100} << 20)) {
                EXPECT_TRUE(keptFromFile > 0 && keptFromMemory > 0);
            }
            // Holds even when nothing was kept, and for spoilt files it compares the error text,
            // since both row buffers are then empty.
            EXPECT_TRUE(rowsOf(fromFile) == expected) << "from the file, " << keptFromFile << " bytes kept";
            EXPECT_TRUE(rowsOf(fromMemory) == expectedInMemory) << "from memory, " << keptFromMemory << " bytes kept";
        }
    }
}

} // namespace
} // namespace pano
