// The read-ahead source over a source of made-up rows: the rows handed out whatever the
// strips and the requests, an error raised at the row that failed after the rows before
// it, the decoding thread held to its strips, and ended whenever the source is.
#include "read_ahead.h"

#include "errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace pano {
namespace {

constexpr std::size_t Row_bytes = 5;

std::uint8_t sampleOf(std::uint32_t row, std::size_t i)
{
    return static_cast<std::uint8_t>(row * 7 + i * 31 + (row >> 8));
}

// Rows of made-up samples, failing at one row as a reader does, after writing the rows
// before it; it notes where and how far it was read.
class MadeUpRows : public PictureSource {
public:
    MadeUpRows(std::atomic<std::uint32_t>& rowsRead, std::optional<std::uint32_t> failAt = {},
               std::chrono::microseconds perRow = {})
        : m_rowsRead(rowsRead), m_failAt(failAt), m_perRow(perRow)
    {
    }
    void readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch) override
    {
        readOn = std::this_thread::get_id();
        for (std::uint32_t i = 0; i < count; ++i) {
            if (m_failAt && first + i == *m_failAt)
                throw ReadError("Error reading Source File at row " + std::to_string(first + i));
            for (std::size_t b = 0; b < Row_bytes; ++b)
                rows[pitch * i + b] = sampleOf(first + i, b);
            if (m_perRow.count() > 0)
                std::this_thread::sleep_for(m_perRow);
            ++m_rowsRead;
        }
    }
    std::thread::id readOn;

private:
    std::atomic<std::uint32_t>& m_rowsRead;
    std::optional<std::uint32_t> m_failAt;
    std::chrono::microseconds m_perRow;
};

bool rowsAre(const std::vector<std::uint8_t>& rows, std::uint32_t first, std::uint32_t count, std::size_t pitch)
{
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::size_t b = 0; b < Row_bytes; ++b)
            if (rows[pitch * i + b] != sampleOf(first + i, b))
                return false;
    return true;
}

TEST(ReadAhead, givesEveryRowOnceWhateverTheStripsAndTheRequestsAndFailsAtTheRowThatFailed)
{
    struct Case {
        std::uint32_t height, stripRows, requestRows;
        std::size_t pitch;
        std::optional<std::uint32_t> failAt;
    };
    const Case cases[] = {
        {40, 8, 8, Row_bytes, {}},      // requests as the strips
        {41, 8, 8, Row_bytes, {}},      // a last strip of one row
        {40, 8, 3, Row_bytes, {}},      // requests across the strips
        {40, 8, 40, Row_bytes + 3, {}}, // the whole picture at once, rows apart
        {3, 8, 8, Row_bytes, {}},       // a picture lower than a strip
        {40, 8, 8, Row_bytes, 0},       // the first row
        {40, 8, 8, Row_bytes, 19},      // inside the third strip, the ring full before
        {40, 8, 3, Row_bytes, 16},      // a strip's first row, in the middle of a request
        {40, 8, 8, Row_bytes, 39},      // the last row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows in strips of " + std::to_string(c.stripRows) + ", asked " +
                     std::to_string(c.requestRows) + " at a time" +
                     (c.failAt ? ", failing at " + std::to_string(*c.failAt) : std::string()));
        std::atomic<std::uint32_t> rowsRead = 0;
        auto inner = std::make_unique<MadeUpRows>(rowsRead, c.failAt);
        const MadeUpRows& made = *inner;
        auto source = readAhead(std::move(inner), Row_bytes, c.height);
        EXPECT_EQ(source->decodeAhead(1, c.stripRows, std::size_t{1} << 20),
                  Read_ahead_strips * c.stripRows * Row_bytes);
        std::uint32_t top = 0;
        std::optional<std::uint32_t> failedIn; // the first row of the request that failed
        std::string message;
        while (top < c.height) {
            const std::uint32_t count = std::min(c.requestRows, c.height - top);
            std::vector<std::uint8_t> rows(c.pitch * count);
            try {
                source->readRows(top, count, rows.data(), c.pitch);
            } catch (const ReadError& error) {
                failedIn = top;
                message = error.what();
                break;
            }
            ASSERT_TRUE(rowsAre(rows, top, count, c.pitch)) << "rows from " << top;
            top += count;
        }
        if (c.failAt) {
            ASSERT_TRUE(failedIn.has_value()) << "no error raised";
            EXPECT_EQ(*failedIn, *c.failAt / c.requestRows * c.requestRows) << "raised by the request of the row";
            EXPECT_EQ(message, "Error reading Source File at row " + std::to_string(*c.failAt));
        } else {
            EXPECT_FALSE(failedIn.has_value()) << message;
            EXPECT_EQ(rowsRead, c.height) << "each row read once";
        }
        EXPECT_NE(made.readOn, std::this_thread::get_id()) << "read on the decoding thread";
    }
}

TEST(ReadAhead, withoutRoomForItsStripsReadsOnTheCallersThread)
{
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "no room for the strips" : "never asked to decode ahead");
        std::atomic<std::uint32_t> rowsRead = 0;
        auto inner = std::make_unique<MadeUpRows>(rowsRead);
        const MadeUpRows& made = *inner;
        auto source = readAhead(std::move(inner), Row_bytes, 40);
        if (asked) {
            EXPECT_EQ(source->decodeAhead(1, 8, Read_ahead_strips * 8 * Row_bytes - 1), 0u);
        }
        std::vector<std::uint8_t> rows(8 * Row_bytes);
        source->readRows(0, 8, rows.data(), Row_bytes);
        EXPECT_TRUE(rowsAre(rows, 0, 8, Row_bytes));
        EXPECT_EQ(made.readOn, std::this_thread::get_id());
        EXPECT_EQ(rowsRead, 8u) << "nothing read ahead";
    }
}

// Waits until the rows read stop at the count, or a few seconds have passed.
bool rowsReadReach(const std::atomic<std::uint32_t>& rowsRead, std::uint32_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rowsRead < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return rowsRead >= count;
}

TEST(ReadAhead, decodesNoMoreThanItsStripsAheadOfTheRowsTaken)
{
    std::atomic<std::uint32_t> rowsRead = 0;
    auto source = readAhead(std::make_unique<MadeUpRows>(rowsRead), Row_bytes, 100);
    source->decodeAhead(1, 8, std::size_t{1} << 20);
    const auto ring = static_cast<std::uint32_t>(Read_ahead_strips * 8);
    ASSERT_TRUE(rowsReadReach(rowsRead, ring));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rowsRead, ring) << "the decoder waits for a strip to be taken";
    std::vector<std::uint8_t> rows(8 * Row_bytes);
    source->readRows(0, 7, rows.data(), Row_bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rowsRead, ring) << "a strip partly taken is still held";
    source->readRows(7, 1, rows.data(), Row_bytes);
    ASSERT_TRUE(rowsReadReach(rowsRead, ring + 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rowsRead, ring + 8);
}

// The source ends wherever its decoder is: waiting for room, in the middle of a strip,
// or done after an error; the decoder stops within a row and reads no more.
TEST(ReadAhead, endingTheSourceEndsItsDecoderWhereverItIs)
{
    struct Case {
        const char* what;
        std::uint32_t rowsTaken;
        std::chrono::microseconds perRow;
        std::optional<std::uint32_t> failAt;
    };
    const Case cases[] = {
        {"waiting for room", 0, {}, {}},
        {"decoding slowly", 8, std::chrono::milliseconds(2), {}},
        {"after an error", 0, {}, 5},
        {"before its thread has read a row", 0, std::chrono::milliseconds(20), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<std::uint32_t> rowsRead = 0;
        {
            auto source = readAhead(std::make_unique<MadeUpRows>(rowsRead, c.failAt, c.perRow), Row_bytes, 1000);
            source->decodeAhead(1, 8, std::size_t{1} << 20);
            std::vector<std::uint8_t> rows(8 * Row_bytes);
            if (c.rowsTaken > 0)
                source->readRows(0, c.rowsTaken, rows.data(), Row_bytes);
        }
        const std::uint32_t atEnd = rowsRead;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(rowsRead, atEnd) << "nothing read after the end";
        EXPECT_LT(atEnd, 1000u);
    }
}

} // namespace
} // namespace pano
