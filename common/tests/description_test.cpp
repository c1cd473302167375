// Tests of pano.txt: the bytes the cutter writes and what each reader makes of a text.
#include "description.h"
#include "errors.h"
#include "pano_common.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>

namespace pano {
namespace {

using Fields = std::tuple<int, int, int, int, int>; // Width, Height, Size, Projection, Horizon

// Gathers the fields in a tuple, so that one comparison covers all five and a mismatch prints them
// together.
Fields fieldsOf(const PanoDescription& d)
{
    return {d.Width, d.Height, d.Size, d.Projection, d.Horizon};
}

// A reader must leave alone every field it did not reach, so each read starts from
// values no reader would produce.
constexpr int Old = -7;
// Positive but outside the projections 0..2, so that it cannot be mistaken for one a reader has
// set.
constexpr int OldProjection = 99;

PanoDescription prefilled()
{
    PanoDescription d;
    d.Width = Old;
    d.Height = Old;
    d.Size = Old;
    d.Projection = OldProjection;
    d.Horizon = Old;
    return d;
}

// ---- Writer ----

struct WriterCase {
    // Becomes part of the test's name, so it has to be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::int32_t width, height, size;
    std::uint8_t projection;
    std::int32_t horizon;
    // The whole text, each line ended by CR LF, the last one too.
    std::string_view expected;
};

// The rows cover the three projections, a negative and a zero horizon, and the ends of the 32-bit
// range. The lowest horizon is written -2147483647 - 1 because 2147483648 does not fit an int
// before the minus sign is applied.
constexpr WriterCase WriterCases[] = {
    {"Cylindrical800x600", 800, 600, 8, Cylindrical, 300,
     "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r\n"},
    {"CylindricalNegativeHorizon", 20000, 2400, 8, Cylindrical, -40,
     "Width = 20000\r\nHeight = 2400\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = -40\r\n"},
    {"CylindricalExtremes", 2147483647, 1, 6, Cylindrical, -2147483647 - 1,
     "Width = 2147483647\r\nHeight = 1\r\nSize = 6\r\nProjection = Cylindrical\r\nHorizon = -2147483648\r\n"},
    {"CylindricalHorizonZero", 64, 64, 10, Cylindrical, 0,
     "Width = 64\r\nHeight = 64\r\nSize = 10\r\nProjection = Cylindrical\r\nHorizon = 0\r\n"},
    // Only the cylindrical projection has a horizon: the argument is ignored otherwise.
    {"SphericalIgnoresHorizon", 4000, 2000, 9, Spherical, 1234,
     "Width = 4000\r\nHeight = 2000\r\nSize = 9\r\nProjection = Spherical\r\n"},
    {"PlanarIgnoresHorizon", 1000, 300, 8, Planar, -40,
     "Width = 1000\r\nHeight = 300\r\nSize = 8\r\nProjection = Planar\r\n"},
};

class WriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTest, WritesTheExactBytes)
{
    const WriterCase& c = GetParam();
    EXPECT_EQ(descriptionText(c.width, c.height, c.size, c.projection, c.horizon), c.expected);
}

// The round trip ties the writer to both ways of splitting lines: text written with CR LF must
// read the same from a file and from a stream.
TEST_P(WriterTest, BothReadersReadBackWhatWasWritten)
{
    const WriterCase& c = GetParam();
    const std::string text = descriptionText(c.width, c.height, c.size, c.projection, c.horizon);
    // Without a horizon line the readers must set the field to 0. Since each read starts from Old,
    // a reader that merely skipped the field would be noticed here.
    const Fields expected{c.width, c.height, c.size, c.projection, c.projection == Cylindrical ? c.horizon : 0};

    PanoDescription fromFile = prefilled();
    parseDescriptionFileText(text, fromFile);
    EXPECT_EQ(fieldsOf(fromFile), expected);

    // A second fresh description, so that nothing the file reader stored can hide a field the
    // stream reader missed.
    PanoDescription fromStream = prefilled();
    parseDescriptionStream(text, fromStream);
    EXPECT_EQ(fieldsOf(fromStream), expected);
}

INSTANTIATE_TEST_SUITE_P(Descriptions, WriterTest, ::testing::ValuesIn(WriterCases),
                         [](const ::testing::TestParamInfo<WriterCase>& test) { return std::string(test.param.name); });

// By line, with its CR LF: 13 + 14 + 10 + 26 + 15 = 78. A lost line end or an extra blank changes
// the sum.
TEST(Writer, TheCylindricalExampleIsSeventyEightBytes)
{
    EXPECT_EQ(descriptionText(800, 600, 8, Cylindrical, 300).size(), 78u);
}

// ---- Readers ----

// What one reader leaves in the fields, and whether it stopped on a conversion error.
struct Outcome {
    // True for a ConvertError only; checkOutcome lets other exceptions through.
    bool fails;
    // Checked after a failure as well: the fields read before it hold their values, the later ones
    // still Old or OldProjection.
    Fields fields;
};

// Projection is given here as its number: 0 planar, 1 cylindrical, 2 spherical.
constexpr Outcome ok(int width, int height, int size, int projection, int horizon)
{
    return {false, {width, height, size, projection, horizon}};
}

constexpr Outcome fails(int width, int height, int size, int projection, int horizon)
{
    return {true, {width, height, size, projection, horizon}};
}

// One text with two expected outcomes, because the two readers split lines by different rules.
// Where the line ends are plain CR LF the outcomes agree; the rows with odd line ends are where
// they part.
struct ReaderCase {
    const char* name;
    std::string_view text;
    Outcome file;   // text file line splitting, from memory and from disk
    Outcome stream; // HTTP body line splitting
};

constexpr std::string_view Example =
    "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r\n";

// A value starts at a fixed place in its line, 8 characters in for the width. So "Width=800"
// leaves only its last 0 and reads as 0, while "Height = 600" on the first line leaves " 600",
// whose leading blank the conversion accepts. A trailing blank is not accepted. An empty value
// fails as a number, but as a projection name it just means planar, so a text of three lines
// succeeds and one of two lines fails at the size.
const ReaderCase ReaderCases[] = {
    {"WrittenExample", Example, ok(800, 600, 8, 1, 300), ok(800, 600, 8, 1, 300)},
    // Without CRs the stream reader sees one long first line.
    {"LfOnly", "Width = 800\nHeight = 600\nSize = 8\nProjection = Cylindrical\nHorizon = 300\n",
     ok(800, 600, 8, 1, 300), fails(Old, Old, Old, OldProjection, Old)},
    {"NoFinalLineEnd", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300",
     ok(800, 600, 8, 1, 300), ok(800, 600, 8, 1, 300)},
    {"FinalCrWithoutLf", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r",
     ok(800, 600, 8, 1, 300), ok(800, 600, 8, 1, 300)},
    {"TextAfterTheLastLineIgnored",
     "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 300\r\nrubbish\r\n",
     ok(800, 600, 8, 1, 300), ok(800, 600, 8, 1, 300)},
    // The projection name is compared exactly; anything else is planar and has no horizon.
    {"LowerCaseCylindrical", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = cylindrical\r\nHorizon = 300\r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"UpperCaseCylindrical", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = CYLINDRICAL\r\nHorizon = 300\r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"CylindricalTrailingBlank",
     "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical \r\nHorizon = 300\r\n", ok(800, 600, 8, 0, 0),
     ok(800, 600, 8, 0, 0)},
    {"CylindricalExtraLeadingBlank",
     "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection =  Cylindrical\r\nHorizon = 300\r\n", ok(800, 600, 8, 0, 0),
     ok(800, 600, 8, 0, 0)},
    {"Spherical", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Spherical\r\n", ok(800, 600, 8, 2, 0),
     ok(800, 600, 8, 2, 0)},
    {"SphericalTrailingBlank", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Spherical \r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"UnknownProjectionName", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Fisheye\r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"EmptyProjectionName", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = \r\n", ok(800, 600, 8, 0, 0),
     ok(800, 600, 8, 0, 0)},
    {"ShortProjectionLine", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProj\r\n", ok(800, 600, 8, 0, 0),
     ok(800, 600, 8, 0, 0)},
    // Keys are never compared: each value is what follows a fixed number of characters.
    {"WidthFollowedByBlank", "Width = 800 \r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n",
     fails(Old, Old, Old, OldProjection, Old), fails(Old, Old, Old, OldProjection, Old)},
    {"WidthPrecededByExtraBlank", "Width =  800\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"WidthWithoutBlanks", "Width=800\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n", ok(0, 600, 8, 0, 0),
     ok(0, 600, 8, 0, 0)},
    {"HeightKeyOnFirstLine", "Height = 600\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n",
     ok(600, 600, 8, 0, 0), ok(600, 600, 8, 0, 0)},
    {"ShortWidthLine", "Width\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n",
     fails(Old, Old, Old, OldProjection, Old), fails(Old, Old, Old, OldProjection, Old)},
    {"SizeInHexadecimal", "Width = 800\r\nHeight = 600\r\nSize = 0x9\r\nProjection = Planar\r\n", ok(800, 600, 9, 0, 0),
     ok(800, 600, 9, 0, 0)},
    // The parse accepts any integer; sizes are checked by the layer arithmetic later.
    {"NegativeAndZeroValues",
     "Width = -5\r\nHeight = 0\r\nSize = $FFFFFFFF\r\nProjection = Cylindrical\r\nHorizon = -40\r\n",
     ok(-5, 0, -1, 1, -40), ok(-5, 0, -1, 1, -40)},
    // Short descriptions: missing lines read as empty.
    {"Empty", "", fails(Old, Old, Old, OldProjection, Old), fails(Old, Old, Old, OldProjection, Old)},
    {"ThreeLines", "Width = 800\r\nHeight = 600\r\nSize = 8\r\n", ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    {"TwoLines", "Width = 800\r\nHeight = 600\r\n", fails(800, 600, Old, OldProjection, Old),
     fails(800, 600, Old, OldProjection, Old)},
    {"CylindricalWithoutHorizon", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\n",
     fails(800, 600, 8, 1, Old), fails(800, 600, 8, 1, Old)},
    {"PlanarWithHorizonLine", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\nHorizon = 300\r\n",
     ok(800, 600, 8, 0, 0), ok(800, 600, 8, 0, 0)},
    // A failure keeps the fields already read and leaves the later ones alone.
    {"BadHeight", "Width = 800\r\nHeight = six\r\nSize = 8\r\nProjection = Planar\r\n",
     fails(800, Old, Old, OldProjection, Old), fails(800, Old, Old, OldProjection, Old)},
    {"BadSize", "Width = 800\r\nHeight = 600\r\nSize = 8.0\r\nProjection = Planar\r\n",
     fails(800, 600, Old, OldProjection, Old), fails(800, 600, Old, OldProjection, Old)},
    {"BadHorizon", "Width = 800\r\nHeight = 600\r\nSize = 8\r\nProjection = Cylindrical\r\nHorizon = 3OO\r\n",
     fails(800, 600, 8, 1, Old), fails(800, 600, 8, 1, Old)},
    // A line of a text file ends at LF only; a CR without LF is dropped.
    {"LoneCrInsideAValue", "Width = 8\r00\r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n",
     ok(800, 600, 8, 0, 0), fails(8, Old, Old, OldProjection, Old)},
    // A line of a stream ends at CR, and the byte after the CR is skipped whatever it is.
    {"ByteAfterCrSkipped", "Width = 800\rXHeight = 600\rYSize = 8\rZProjection = Spherical\r",
     fails(Old, Old, Old, OldProjection, Old), ok(800, 600, 8, 2, 0)},
    {"CrCrLineEnds", "Width = 800\r\rHeight = 600\r\rSize = 8\r\rProjection = Cylindrical\r\rHorizon = 300\r\r",
     fails(Old, Old, Old, OldProjection, Old), ok(800, 600, 8, 1, 300)},
    // An LF after the skipped byte starts the next line: the values move by one
    // character, which the blank before a number absorbs but a projection name does not.
    {"CrLfLfLineEnds",
     "Width = 800\r\n\nHeight = 600\r\n\nSize = 8\r\n\nProjection = Cylindrical\r\n\nHorizon = 300\r\n\n",
     fails(800, Old, Old, OldProjection, Old), ok(800, 600, 8, 0, 0)},
    {"LfCrLineEnds", "Width = 800\n\rHeight = 600\n\rSize = 8\n\rProjection = Planar\n\r", ok(800, 600, 8, 0, 0),
     fails(Old, Old, Old, OldProjection, Old)},
};

// Runs one reader over prefilled fields and compares both whether it failed and what it left
// behind. The reader comes in as a function, so that all three entry points are held to the same
// checks.
void checkOutcome(const Outcome& expected, const std::function<void(PanoDescription&)>& read)
{
    PanoDescription d = prefilled();
    bool failed = false;
    try {
        // The description lives outside the try block, so that what was stored before an exception
        // can still be examined.
        read(d);
    } catch (const ConvertError&) {
        failed = true;
    }
    EXPECT_EQ(failed, expected.fails);
    EXPECT_EQ(fieldsOf(d), expected.fields);
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// Splits the text in memory by the file rules; FileOnDisk then expects the same outcome from a
// real file.
TEST_P(ReaderTest, FileText)
{
    const ReaderCase& c = GetParam();
    checkOutcome(c.file, [&](PanoDescription& d) { parseDescriptionFileText(c.text, d); });
}

TEST_P(ReaderTest, FileOnDisk)
{
    const ReaderCase& c = GetParam();
    // The process number and the case name keep the files apart when several tests run at once in
    // the same directory.
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                       ("pano_reader_" + std::to_string(::getpid()) + "_" + c.name + ".txt");
    {
        // Binary mode keeps the CR and LF bytes as the table gives them. The enclosing block
        // closes the file, and so flushes it, before the reader opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(c.text.data(), static_cast<std::streamsize>(c.text.size()));
        ASSERT_TRUE(out.good()) << path;
    }
    checkOutcome(c.file, [&](PanoDescription& d) { readDescriptionFile(path.string(), d); });
    // Reached even when the outcome is wrong, because the EXPECT checks in checkOutcome record a
    // failure without leaving the test.
    std::filesystem::remove(path);
}

// The same texts under the stream's rules. In LoneCrInsideAValue, for instance, the width ends at
// the CR as 8, the next 0 is skipped, and the remaining "0" is taken for the height line, which is
// too short to hold a value.
TEST_P(ReaderTest, Stream)
{
    const ReaderCase& c = GetParam();
    checkOutcome(c.stream, [&](PanoDescription& d) { parseDescriptionStream(c.text, d); });
}

// Each row runs three times, once for each TEST_P of ReaderTest, and is named after its case.
INSTANTIATE_TEST_SUITE_P(Texts, ReaderTest, ::testing::ValuesIn(ReaderCases),
                         [](const ::testing::TestParamInfo<ReaderCase>& test) { return std::string(test.param.name); });

TEST(Readers, TheConversionErrorQuotesTheValueAfterTheKey)
{
    const std::string_view text = "Width = 800 \r\nHeight = 600\r\nSize = 8\r\nProjection = Planar\r\n";
    // The blank inside the quotes shows that the value is reported untrimmed. The two escaped
    // bytes are "è" in UTF-8; the letter after them is not a hexadecimal digit, so the escape ends
    // where it should.
    const std::string message = "'800 ' n'est pas une valeur enti\xC3\xA8re correcte";
    PanoDescription d;
    try {
        parseDescriptionFileText(text, d);
        // Records the failure but goes on, so that the stream reader is tested even if the file
        // reader accepts the text.
        ADD_FAILURE() << "file reader: no conversion error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
    // The same description can serve again, since this test looks only at the message.
    try {
        parseDescriptionStream(text, d);
        ADD_FAILURE() << "stream reader: no conversion error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(Readers, AMissingFileReadsAsEmptyAndFailsAtTheWidth)
{
    // The missing part is the directory, named after the process and not created here, so that
    // opening the file fails.
    const std::string path = ::testing::TempDir() + "pano_reader_missing_" + std::to_string(::getpid()) + "/pano.txt";
    PanoDescription d = prefilled();
    try {
        readDescriptionFile(path, d);
        ADD_FAILURE() << "no conversion error";
    } catch (const ConvertError& e) {
        // An absent file is reported as an empty width, with the same kind of error as a bad
        // number, and not as a file error.
        EXPECT_EQ(std::string(e.what()), "'' n'est pas une valeur enti\xC3\xA8re correcte");
    }
    // The width is the first value read, so a failure there must leave all five fields as they
    // were.
    EXPECT_EQ(fieldsOf(d), (Fields{Old, Old, Old, OldProjection, Old}));
}

TEST(Readers, AFileLongerThanTheReadLimitStillGivesItsFirstLines)
{
    const std::filesystem::path path =
        std::filesystem::path(::testing::TempDir()) / ("pano_reader_long_" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // The filler is 2 * 65536 = 131072 bytes, so a read stopped at the limit ends inside it,
        // well past the five lines. It has no line end and forms a sixth line, which the reader
        // must ignore.
        out << Example << std::string(2 * Largest_description, 'z');
        ASSERT_TRUE(out.good()) << path;
    }
    PanoDescription d = prefilled();
    EXPECT_NO_THROW(readDescriptionFile(path.string(), d));
    EXPECT_EQ(fieldsOf(d), (Fields{800, 600, 8, 1, 300}));
    std::filesystem::remove(path);
}

// ---- What a viewer places exactly ----

// Single-precision positions are exact to a pixel up to 2^24; a panorama that wraps
// around is seen up to its width and height past its ends, so each is held to 2^23.
TEST(ViewedDimensions, UpToTheLastPixelASinglePrecisionPositionPlacesExactly)
{
    // Written as numbers, 2^24 and 2^23, rather than taken from the header's constants, so that a
    // change of a limit there shows up here.
    constexpr std::int32_t flat = 16777216, turn = 8388608;
    struct Case {
        std::int32_t width, height;
        std::uint8_t projection;
        // Otherwise the start of the expected message, which lets some rows leave out its end.
        const char* refusal; // empty: accepted
    };
    // The rows stand in pairs around each limit: the limit itself is accepted and one pixel more
    // is refused, for the width and for the height. The last row gives a sphere a width that a
    // planar picture may have, which shows that the limit depends on the projection.
    const Case cases[] = {
        {flat, flat, Planar, ""},
        {flat + 1, 1, Planar, "Width = 16777217 is more than the 16777216 pixels a viewer places exactly"},
        {1, flat + 1, Planar, "Height = 16777217 is more than the 16777216 pixels a viewer places exactly"},
        {2147483647, 1, Planar, "Width = 2147483647 is more than the 16777216 pixels"},
        {turn, turn, Cylindrical, ""},
        {turn, turn, Spherical, ""},
        {turn + 1, 100, Cylindrical,
         "Width = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around"},
        {100, turn + 1, Spherical,
         "Height = 8388609 is more than the 8388608 pixels a viewer places exactly in a panorama that wraps around"},
        {flat, 100, Spherical, "Width = 16777216 is more than the 8388608 pixels"},
    };
    for (const Case& c : cases) {
        // Names the row in any failure below, as all rows share one test. The projection serves as
        // an index here, so a row may only use 0..2.
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " " << Projection_names[c.projection]);
        PanoDescription d;
        d.Width = c.width;
        d.Height = c.height;
        // The largest exponent the header allows; it is the same in all rows, so that only the
        // dimensions and the projection decide.
        d.Size = 12;
        d.Projection = c.projection;
        if (std::string_view(c.refusal).empty()) {
            EXPECT_NO_THROW(checkViewedDimensions(d));
            // An accepted row has no message to compare; going on would run the check again and
            // count its success as a failure.
            continue;
        }
        try {
            checkViewedDimensions(d);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // On a mismatch the full message is printed, since a failed starts_with alone would
            // show only false.
            EXPECT_TRUE(std::string_view(e.what()).starts_with(c.refusal)) << e.what();
        }
    }
}

} // namespace
} // namespace pano
