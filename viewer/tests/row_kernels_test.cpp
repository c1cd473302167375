/*
 * Checks copyFromTile, gatherNeighbours and storeBlended against answers worked out pixel by
 * pixel, for both VectorPath values named at the end. The two that read a tile get one that ends
 * where readable memory ends, so a load running past it faults instead of passing unnoticed. Both
 * also take the same positions through a TileWindow and a GridTileWindow, which must give the same
 * result. In the copying and the storing test a filler byte in the output shows any write outside
 * the pixels expected.
 */
#include "paint_forms.h"
#include "row_kernels.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace pano {
namespace {

// A 4 x 4 tile whose last byte ends a readable page: a read past the tile faults.
class TileAtPageEnd {
public:
    // 48 bytes: three channels for 4 columns and 4 rows, with no padding between rows.
    static constexpr std::size_t Bytes = 3 * 4 * 4;
    TileAtPageEnd() : m_page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)))
    {
        // Two pages in one mapping, so that the page right after the tile's is ours to protect and
        // not whatever else happens to lie there.
        void* mapped = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        m_base = static_cast<std::uint8_t*>(mapped);
        mprotect(m_base + m_page, m_page, PROT_NONE);
        // Multiplying by 7, an odd number, keeps the 48 bytes distinct even where they wrap at 256
        // (byte 47 is 330 - 256 = 74), so a pixel or channel taken from the wrong place shows.
        // None of them is 0 or 0xEE, the values the tests put in their buffers beforehand.
        for (std::size_t i = 0; i < Bytes; ++i)
            pixels()[i] = static_cast<std::uint8_t>(7 * i + 1);
    }
    ~TileAtPageEnd() { munmap(m_base, 2 * m_page); }
    // Starts 48 bytes before the protected page, so pixel 15 ends on the last readable byte.
    std::uint8_t* pixels() { return m_base + m_page - Bytes; }

private:
    std::size_t m_page;
    std::uint8_t* m_base = nullptr;
};

using CopyFromTile = testing::EveryForm<VectorPath>;
using GatherNeighbours = testing::EveryForm<VectorPath>;
using StoreBlended = testing::EveryForm<VectorPath>;

// Pixels of a tile holding columns [8, 12) and rows [4, 8) of its layer, copied from
// a run that stops at the first pixel outside it; every vector width, every start.
TEST_P(CopyFromTile, copiesTheRunInsideTheTileAndStopsAtTheFirstPixelOutside)
{
    const VectorPath vectors = GetParam();
    TileAtPageEnd tile;
    const TileWindow window{tile.pixels(), TileAtPageEnd::Bytes, 8, 4, 12, 8, 2};
    // The same tile as one of any grid's, its rows found by multiplication.
    const GridTileWindow gridWindow{tile.pixels(), TileAtPageEnd::Bytes, 8, 4, 12, 8, 4};
    struct Position {
        std::int32_t x, y;
    };
    // Pixel i of the tile, in rows of 4.
    auto inTile = [](int i) { return Position{8 + i % 4, 4 + i / 4}; };
    auto batch = [&](int n, auto position) {
        std::vector<Position> positions;
        for (int j = 0; j < n; ++j)
            positions.push_back(position(j));
        return positions;
    };
    struct Case {
        const char* what;
        std::vector<Position> positions;
    };
    // The outside pixel falls at a different index in each case, early, late or at the start of a
    // group of 8. In the second case j % 15 keeps tile pixel 15 out of the batch until index 23,
    // the last place of the third group of 8.
    const Case cases[] = {
        {"the whole tile, twice", batch(32, [&](int j) { return inTile(j % 16); })},
        {"the last pixel at the end of a group of 8", batch(24, [&](int j) { return inTile(j < 23 ? j % 15 : 15); })},
        {"a pixel above the tile", batch(20,
                                         [&](int j) {
                                             return j == 13 ? Position{9, 3} : inTile(j % 16);
                                         })},
        {"a pixel left of the tile", batch(20,
                                           [&](int j) {
                                               return j == 3 ? Position{7, 5} : inTile(j % 16);
                                           })},
        {"a pixel right of the tile", batch(32,
                                            [&](int j) {
                                                return j == 19 ? Position{12, 5} : inTile(j % 16);
                                            })},
        {"a pixel below the tile", batch(32,
                                         [&](int j) {
                                             return j == 8 ? Position{10, 8} : inTile(j % 16);
                                         })},
        {"a pixel not in the batch", batch(32,
                                           [&](int j) {
                                               // Row 5 is a row of the tile, so the marker in the
                                               // column alone has to stop the run.
                                               return j == 9 ? Position{Not_in_batch, 5} : inTile(j % 16);
                                           })},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.positions.size());
        std::vector<std::int32_t> xs, ys;
        for (const Position& p : c.positions) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
        auto inside = [&](int j) {
            const Position& p = c.positions[static_cast<std::size_t>(j)];
            return p.x >= 8 && p.x < 12 && p.y >= 4 && p.y < 8;
        };
        // Starts 0 to n - 1 use the TileWindow and n to 2n - 1 repeat them with the
        // GridTileWindow: with n = 20, start 25 is pixel 5 on any grid. A start on the outside
        // pixel itself expects an empty run, with end equal to first.
        for (int start = 0; start < 2 * n; ++start) {
            const bool anyGrid = start >= n;
            const int first = start % n;
            SCOPED_TRACE(std::string(c.what) + ", from pixel " + std::to_string(first) + (anyGrid ? ", any grid" : ""));
            int expectedEnd = first;
            while (expectedEnd < n && inside(expectedEnd))
                ++expectedEnd;
            // The 8 spare bytes let the check below look at two whole pixels past the batch, where
            // a wide store at the end of the run would spill.
            std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(n) + 8, 0xEE);
            // The coordinates are indexed from the start of the batch but the output pointer is
            // that of pixel first, hence the 3 * first. The returned end counts from the start of
            // the batch too.
            const int end =
                anyGrid ? copyFromTile(xs.data(), ys.data(), first, n, gridWindow, out.data() + 3 * first, vectors)
                        : copyFromTile(xs.data(), ys.data(), first, n, window, out.data() + 3 * first, vectors);
            EXPECT_EQ(end, expectedEnd);
            for (int j = 0; j < static_cast<int>(out.size()) / 3; ++j)
                for (int channel = 0; channel < 3; ++channel) {
                    std::uint8_t expected = 0xEE; // nothing written outside the run
                    if (j >= first && j < expectedEnd) {
                        const Position& p = c.positions[static_cast<std::size_t>(j)];
                        // Position (9, 6) is tile pixel (6 - 4) * 4 + 9 - 8 = 9, whose channels
                        // are bytes 27 to 29.
                        expected = tile.pixels()[3 * ((p.y - 4) * 4 + p.x - 8) + channel];
                    }
                    ASSERT_EQ(out[static_cast<std::size_t>(3 * j + channel)], expected)
                        << "pixel " << j << ", channel " << channel;
                }
        }
    }
}

// The four neighbours of pixels whose top-left one lies in the tile's first three
// columns and rows (the bottom-right one of (2, 2) is the tile's last pixel), for as
// long as all four lie in the tile.
TEST_P(GatherNeighbours, gathersAllFourWhileTheyLieInTheTile)
{
    const VectorPath vectors = GetParam();
    TileAtPageEnd tile;
    const TileWindow window{tile.pixels(), TileAtPageEnd::Bytes, 8, 4, 12, 8, 2};
    const GridTileWindow gridWindow{tile.pixels(), TileAtPageEnd::Bytes, 8, 4, 12, 8, 4};
    struct Case {
        const char* what;
        int n;
        int leavesAt; // the first pixel whose neighbours leave the tile, or n
    };
    const Case cases[] = {{"all inside, the last pixel among them", 24, 24},
                          {"the fourth column at pixel 11", 24, 11},
                          {"the fourth column at pixel 2", 16, 2}};
    for (const Case& c : cases)
        for (const bool anyGrid : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (anyGrid ? ", any grid" : ""));
            std::vector<std::int32_t> xs, ys;
            for (int j = 0; j < c.n; ++j) {
                // 5 and 9 share no factor, so any nine pixels in a row visit all nine corners: 0,
                // 5, 1, 6, 2, 7, 3, 8, 4. Pixel 7 gets corner 8, whose bottom-right neighbour ends
                // at the protected page.
                const int corner = (j * 5) % 9; // one of the 3 x 3 top-left neighbours
                // Column 11 is still in the tile, but its right neighbours would be in column 12.
                // With leavesAt equal to n no pixel gets it.
                xs.push_back(j == c.leavesAt ? 11 : 8 + corner % 3);
                ys.push_back(4 + corner / 3);
            }
            NeighbourPlanes planes{};
            const int end = anyGrid ? gatherNeighbours(xs.data(), ys.data(), 0, c.n, gridWindow, planes, vectors)
                                    : gatherNeighbours(xs.data(), ys.data(), 0, c.n, window, planes, vectors);
            EXPECT_EQ(end, c.leavesAt);
            for (int j = 0; j < end; ++j) {
                const int x = xs[static_cast<std::size_t>(j)] - 8, y = ys[static_cast<std::size_t>(j)] - 4;
                // The order of the planes: top-left, top-right, bottom-left, bottom-right. For x =
                // 2, y = 2 they are tile pixels 10, 11, 14 and 15.
                const int neighbours[4] = {4 * y + x, 4 * y + x + 1, 4 * (y + 1) + x, 4 * (y + 1) + x + 1};
                for (int i = 0; i < 4; ++i)
                    for (int channel = 0; channel < 3; ++channel)
                        ASSERT_EQ(planes[i][channel][j], tile.pixels()[3 * neighbours[i] + channel])
                            << "pixel " << j << ", neighbour " << i << ", channel " << channel;
            }
        }
}

// Blends written as blue, green, red where painted, and nothing written elsewhere.
TEST_P(StoreBlended, writesEveryPaintedPixelAndNoOther)
{
    const VectorPath vectors = GetParam();
    // Each value equals the index of the byte it should land in, 3 * j + channel, so the check can
    // compare a byte with its own index. That holds while 3 * Kernel_batch is at most 256.
    std::uint8_t blended[3][Kernel_batch];
    for (int channel = 0; channel < 3; ++channel)
        for (int j = 0; j < Kernel_batch; ++j)
            blended[channel][j] = static_cast<std::uint8_t>(3 * j + channel);
    struct Case {
        const char* what;
        int n;
        bool (*painted)(int j);
    };
    const Case cases[] = {
        {"all of a full batch", Kernel_batch, [](int) { return true; }},
        {"all of a short batch", 37, [](int) { return true; }},
        {"none", Kernel_batch, [](int) { return false; }},
        {"all but one in each sixteen", Kernel_batch, [](int j) { return j % 16 != 5; }},
        {"every other", 50, [](int j) { return j % 2 == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool painted[Kernel_batch] = {};
        for (int j = 0; j < c.n; ++j)
            painted[j] = c.painted(j);
        std::vector<std::uint8_t> out(3 * Kernel_batch + 16, 0xEE);
        storeBlended(blended, painted, c.n, out.data(), vectors);
        for (int j = 0; j < static_cast<int>(out.size()); ++j) {
            // The length is tested first because the buffer is longer than the batch: j / 3 may
            // pass the end of painted.
            const bool written = j < 3 * c.n && painted[j / 3];
            ASSERT_EQ(out[static_cast<std::size_t>(j)], written ? j : 0xEE) << "byte " << j;
        }
    }
}

// The three fixtures are aliases of one type, and googletest tells the suites apart by the name in
// the macro. A new alias needs its own instantiation below, as TEST_P by itself runs nothing.
const auto Every_row_vectors = ::testing::Values(VectorPath::Portable, VectorPath::Widest);
INSTANTIATE_TEST_SUITE_P(RowVectors, CopyFromTile, Every_row_vectors, testing::formNameOf<VectorPath>);
INSTANTIATE_TEST_SUITE_P(RowVectors, GatherNeighbours, Every_row_vectors, testing::formNameOf<VectorPath>);
INSTANTIATE_TEST_SUITE_P(RowVectors, StoreBlended, Every_row_vectors, testing::formNameOf<VectorPath>);

} // namespace
} // namespace pano
