#include "level_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

// The x86 vector path, unless the build leaves it out (PANO_PORTABLE_ONLY) or the
// processor is another; the plain code stands in for it then.
#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
#define PANO_LEVEL_VECTORS_X86 1
#include <immintrin.h>
#endif

namespace pano {

namespace {

// The mean of four samples as vips rounds it: half up, in integers.
inline std::uint8_t mean4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return static_cast<std::uint8_t>((a + b + c + d + 2) >> 2);
}

// pairs output pixels, each from two pixels of each row.
void halvePairsPortable(const std::uint8_t* upper, const std::uint8_t* lower, std::size_t pairs, std::uint8_t* out)
{
    for (std::size_t x = 0; x < pairs; ++x) {
        const std::uint8_t* u = upper + 6 * x;
        const std::uint8_t* l = lower + 6 * x;
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] = mean4(u[c], u[c + 3], l[c], l[c + 3]);
    }
}

#if defined(PANO_LEVEL_VECTORS_X86)
// Two pairs of pixels in each 128-bit lane: the bytes of each colour of a pair side by
// side, summed by maddubs, the rows added, rounded and shifted in 16 bits.
__attribute__((target("avx2"), always_inline)) inline __m256i fourPairs(const std::uint8_t* upper,
                                                                       const std::uint8_t* lower)
{
    const __m256i sideBySide = _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1, //
                                                0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m256i ones = _mm256_set1_epi8(1);
    // pairs 0 and 1 in the low lane, 4 and 5 in the high one
    const __m256i u = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(upper + 24),
                                          reinterpret_cast<const __m128i*>(upper));
    const __m256i l = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(lower + 24),
                                          reinterpret_cast<const __m128i*>(lower));
    const __m256i sums = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(u, sideBySide), ones),
                                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(l, sideBySide), ones));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(2)), 2);
}

__attribute__((target("avx2"))) void halvePairsAvx2(const std::uint8_t* upper, const std::uint8_t* lower,
                                                    std::size_t pairs, std::uint8_t* out)
{
    // The bytes of each lane packed to the front, then the lanes' 12 bytes joined.
    const __m256i toFront = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1, //
                                             0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t x = 0;
    // Eight pairs a step; the loads reach 4 bytes past them, into the ninth pair.
    for (; x + 9 <= pairs; x += 8) {
        const std::uint8_t* u = upper + 6 * x;
        const std::uint8_t* l = lower + 6 * x;
        // pairs 0, 1, 4, 5 and 2, 3, 6, 7: once packed, each lane holds four pairs in order
        const __m256i packed = _mm256_packus_epi16(fourPairs(u, l), fourPairs(u + 12, l + 12));
        const __m256i joined = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(packed, toFront), joinLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(joined));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x + 16), _mm256_extracti128_si256(joined, 1));
    }
    halvePairsPortable(upper + 6 * x, lower + 6 * x, pairs - x, out + 3 * x);
}

bool useAvx2(VectorPath vectors)
{
    return vectors != VectorPath::Portable && __builtin_cpu_supports("avx2");
}
#else
// Nothing wider than the portable code elsewhere.
constexpr auto halvePairsAvx2 = halvePairsPortable;

bool useAvx2(VectorPath)
{
    return false;
}
#endif

} // namespace

bool levelVectorsWiden()
{
    return useAvx2(VectorPath::Widest);
}

void halveRow(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t width, std::uint8_t* out,
              VectorPath vectors)
{
    const std::size_t pairs = width / 2;
    (useAvx2(vectors) ? halvePairsAvx2 : halvePairsPortable)(upper, lower, pairs, out);
    if (width % 2 == 1) {
        // The last column taken twice, as if copied beyond the edge.
        const std::uint8_t* u = upper + 6 * pairs;
        const std::uint8_t* l = lower + 6 * pairs;
        for (int c = 0; c < 3; ++c)
            out[3 * pairs + c] = mean4(u[c], u[c], l[c], l[c]);
    }
}

std::vector<LevelSize> levelSizes(std::uint32_t width, std::uint32_t height)
{
    std::vector<LevelSize> sizes{{width, height}};
    while (width > 1 || height > 1) {
        width = width / 2 + width % 2;
        height = height / 2 + height % 2;
        sizes.push_back({width, height});
    }
    return sizes;
}

LevelRows::LevelRows(std::uint32_t width, std::uint32_t height, LevelRowSink& sink, int levels, VectorPath vectors)
    : m_sink(sink), m_vectors(vectors)
{
    if (width == 0 || height == 0)
        throw std::invalid_argument("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " pixels has no levels");
    std::vector<LevelSize> sizes = levelSizes(width, height);
    if (levels > 0 && static_cast<std::size_t>(levels) < sizes.size())
        sizes.resize(static_cast<std::size_t>(levels));
    m_levels.resize(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        Level& level = m_levels[k];
        level.size = sizes[k];
        const std::size_t rowBytes = 3 * std::size_t{level.size.width};
        level.waiting.resize(rowBytes);
        if (k > 0)
            level.odd.resize(rowBytes);
    }
}

void LevelRows::pushRows(const std::uint8_t* rows, std::size_t pitch, std::uint32_t count)
{
    Level& picture = m_levels[0];
    if (count > picture.size.height - picture.arrived)
        throw std::out_of_range("rows " + std::to_string(picture.arrived) + " to " +
                                std::to_string(std::uint64_t{picture.arrived} + count - 1) + " of a picture " +
                                std::to_string(picture.size.height) + " rows high");
    for (std::uint32_t i = 0; i < count; ++i)
        arrive(0, rows + i * pitch);
    // The caller's rows go with the call: an even row still waiting is kept here.
    if (picture.upper && picture.upper != picture.waiting.data()) {
        std::memcpy(picture.waiting.data(), picture.upper, picture.waiting.size());
        picture.upper = picture.waiting.data();
    }
}

void LevelRows::arrive(std::size_t k, const std::uint8_t* row)
{
    // Each level above is made in a loop rather than by recursion: one row arriving
    // makes at most one row of each level.
    for (; k < m_levels.size(); ++k) {
        Level& level = m_levels[k];
        const std::uint32_t y = level.arrived++;
        const std::uint32_t width = level.size.width;
        m_sink.onRow(static_cast<int>(k), y, {row, 3 * std::size_t{width}});
        if (k + 1 == m_levels.size())
            return;
        const bool last = y + 1 == level.size.height;
        if (y % 2 == 0 && !last) {
            level.upper = row;
            return;
        }
        // An odd height's last row is halved with itself.
        const std::uint8_t* upper = y % 2 == 0 ? row : level.upper;
        level.upper = nullptr;
        // The row made is the next level's upper one when its number is even: made
        // straight where it will wait.
        Level& next = m_levels[k + 1];
        std::uint8_t* made = next.arrived % 2 == 0 ? next.waiting.data() : next.odd.data();
        halveRow(upper, row, width, made, m_vectors);
        row = made;
    }
}

} // namespace pano
