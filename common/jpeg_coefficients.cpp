// The codec's own interface with its entropy coder's per-block calls wrapped: the
// encoder's to keep each block's quantised coefficients as it codes them, the
// decoder's to hand the blocks back instead of decoding them.
#include "jpeg_coefficients.h"

#include "file_io.h"
#include "jpeg_io.h"
#include "jpeg_tile_settings.h"

#include <algorithm>
#include <charconv>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <link.h>

// The x86 vector paths, unless the build leaves them out (PANO_PORTABLE_ONLY) or the
// processor is another; the plain code stands in for them then.
#if defined(__x86_64__) && !defined(PANO_PORTABLE_ONLY)
#define PANO_BLOCK_VECTORS_X86 1
#include <immintrin.h>
#endif

extern "C" {
#include <jpeglib.h>
// The entropy coders' interfaces, which the codec installs with its development files.
#include <jpegint.h>
// Its message codes, for an output larger than its own bound.
#include <jerror.h>
}

namespace pano {

namespace {

constexpr int Block = DCTSIZE2;

// Errors jump back to the call that started the codec; warnings are failures too, as
// in every decode of the JPEG layer.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;

    static void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }
    static void message(j_common_ptr info, int level)
    {
        if (level < 0)
            fail(info);
    }
    void attach(j_common_ptr info)
    {
        info->err = jpeg_std_error(&manager);
        manager.error_exit = fail;
        manager.emit_message = message;
    }
};

// Collects the coded bytes in a JpegBuffer of its own, kept from picture to picture.
struct JpegDestination {
    jpeg_destination_mgr manager;
    JpegBuffer memory;
    std::size_t size = 0; // of the last picture completed

    // Room for a picture of width x height; false when there is no bound for it.
    bool ready(int width, int height)
    {
        size = 0;
        return memory.ready(width, height);
    }
    std::span<const std::uint8_t> bytes() const { return {memory.data(), size}; }

    static void start(j_compress_ptr info)
    {
        auto* self = reinterpret_cast<JpegDestination*>(info->dest);
        self->manager.next_output_byte = self->memory.data();
        self->manager.free_in_buffer = self->memory.room();
    }
    // A JPEG larger than the codec's own bound for its size fails, as TurboJPEG's
    // encode into a buffer of that size does.
    static boolean full(j_compress_ptr info)
    {
        info->err->msg_code = JERR_BUFFER_SIZE;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
        return FALSE;
    }
    static void finish(j_compress_ptr info)
    {
        auto* self = reinterpret_cast<JpegDestination*>(info->dest);
        self->size = self->memory.room() - self->manager.free_in_buffer;
    }
};

// The bytes from the start of a JPEG to the end of its first scan's marker segment,
// 0 when there is no such marker.
std::size_t headerLength(std::span<const std::uint8_t> jpeg)
{
    std::size_t at = 2; // after the start of image
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        at += 2 + length;
        if (marker == 0xDA)
            return at <= jpeg.size() ? at : 0;
    }
    return 0;
}

// The most a block takes packed: its mask and all its coefficients.
constexpr std::size_t Packed_block = sizeof(std::uint64_t) + 2 * Block;
static_assert(Packed_block == Packed_block_bytes);
// Kept before the blocks for the header, which the codec writes in about 610 bytes at
// these settings (its tables are the same size at every quality).
constexpr std::size_t Coefficient_headroom = 1024;

// Packs one block at out and returns the end of it.
std::uint8_t* packBlockPortable(const JCOEF* coefficients, std::uint8_t* out)
{
    std::uint64_t mask = 0;
#if defined(PANO_BLOCK_VECTORS_X86)
    // Every x86-64 processor has SSE2, and the compiler does not find this on its own.
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < Block; k += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + k + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        mask |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))} << k;
    }
#else
    for (int k = 0; k < Block; ++k)
        mask |= std::uint64_t{coefficients[k] != 0} << k;
#endif
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1, out += 2) {
        const std::int16_t value = coefficients[__builtin_ctzll(bits)];
        std::memcpy(out, &value, 2);
    }
    return out;
}

// The blocks kept for a picture and how far a decode has taken them.
struct KeptBlocks {
    std::span<const std::uint8_t> bytes;
    std::size_t next = 0;
    bool fits = true; // the kept blocks match the picture's so far
};

// Takes the next block from the kept bytes: its mask, and where its values start;
// null when the kept bytes end first.
[[gnu::always_inline]] inline const std::uint8_t* takeBlock(KeptBlocks& kept, std::uint64_t& mask)
{
    if (kept.bytes.size() - kept.next < sizeof mask)
        return nullptr;
    std::memcpy(&mask, kept.bytes.data() + kept.next, sizeof mask);
    const auto values = static_cast<std::size_t>(__builtin_popcountll(mask));
    if (kept.bytes.size() - kept.next - sizeof mask < 2 * values)
        return nullptr;
    const std::uint8_t* start = kept.bytes.data() + kept.next + sizeof mask;
    kept.next += sizeof mask + 2 * values;
    return start;
}

// Unpacks the next block into the codec's zeroed block; false when the kept bytes end first.
bool unpackBlockPortable(KeptBlocks& kept, JCOEF* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    for (std::uint64_t bits = mask; bits != 0; bits &= bits - 1, in += 2) {
        std::int16_t value;
        std::memcpy(&value, in, 2);
        coefficients[__builtin_ctzll(bits)] = value;
    }
    return true;
}

#if defined(PANO_BLOCK_VECTORS_X86)
// For each mask of eight 16-bit lanes, the byte shuffle that moves the lanes it sets
// to the front in their order (compress), and the one that moves them back to their
// places with zeros between (expand).
struct LaneShuffles {
    alignas(16) std::int8_t compress[256][16];
    alignas(16) std::int8_t expand[256][16];
    constexpr LaneShuffles() : compress{}, expand{}
    {
        for (int mask = 0; mask < 256; ++mask) {
            int taken = 0;
            for (int lane = 0; lane < 8; ++lane) {
                compress[mask][2 * lane] = compress[mask][2 * lane + 1] = -128;
                expand[mask][2 * lane] = expand[mask][2 * lane + 1] = -128;
            }
            for (int lane = 0; lane < 8; ++lane)
                if (mask >> lane & 1) {
                    compress[mask][2 * taken] = static_cast<std::int8_t>(2 * lane);
                    compress[mask][2 * taken + 1] = static_cast<std::int8_t>(2 * lane + 1);
                    expand[mask][2 * lane] = static_cast<std::int8_t>(2 * taken);
                    expand[mask][2 * lane + 1] = static_cast<std::int8_t>(2 * taken + 1);
                    ++taken;
                }
        }
    }
};
constexpr LaneShuffles Lane_shuffles;

// The same with AVX2: the mask from comparisons of sixteen lanes at a time, then each
// eight lanes compressed by a shuffle and written as a whole vector, which never
// reaches past the block's largest packed size.
__attribute__((target("avx2,popcnt"))) std::uint8_t* packBlockAvx2(const JCOEF* coefficients, std::uint8_t* out)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes[4];
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; k += 2) {
        lanes[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * k));
        lanes[k + 1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 16 * k + 16));
        // Packing works within each half: lanes 0-7, 16-23, 8-15, 24-31, put back in order.
        const __m256i zeros = _mm256_permute4x64_epi64(
            _mm256_packs_epi16(_mm256_cmpeq_epi16(lanes[k], zero), _mm256_cmpeq_epi16(lanes[k + 1], zero)), 0xD8);
        mask |= std::uint64_t{~static_cast<std::uint32_t>(_mm256_movemask_epi8(zeros))} << 16 * k;
    }
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    for (int k = 0; k < 4; ++k)
        for (int half = 0; half < 2; ++half) {
            const auto bits = static_cast<unsigned>(mask >> (16 * k + 8 * half) & 0xFF);
            const __m128i eight = half == 0 ? _mm256_castsi256_si128(lanes[k]) : _mm256_extracti128_si256(lanes[k], 1);
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(Lane_shuffles.compress[bits]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(eight, shuffle));
            out += 2 * _mm_popcnt_u32(bits);
        }
    return out;
}

// Each eight lanes expanded by a shuffle of the sixteen bytes that start at their
// values; a block near the end of the kept bytes is copied first, so that no read
// passes their end.
__attribute__((target("avx2,popcnt"))) bool unpackBlockAvx2(KeptBlocks& kept, JCOEF* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    alignas(16) std::uint8_t padded[2 * Block + 16];
    const std::size_t values = 2 * static_cast<std::size_t>(_mm_popcnt_u64(mask));
    if (static_cast<std::size_t>(kept.bytes.data() + kept.bytes.size() - in) < values + 16) {
        std::memcpy(padded, in, values);
        in = padded;
    }
    for (int group = 0; group < 8; ++group) {
        const auto bits = static_cast<unsigned>(mask >> 8 * group & 0xFF);
        const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(Lane_shuffles.expand[bits]));
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8 * group), _mm_shuffle_epi8(packed, shuffle));
        in += 2 * _mm_popcnt_u32(bits);
    }
    return true;
}

// The same in two masked compressions of 32 coefficients each. Each writes a whole
// vector, which never reaches past the block's largest packed size.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::uint8_t* packBlockAvx512(const JCOEF* coefficients,
                                                                                             std::uint8_t* out)
{
    const __m512i low = _mm512_loadu_si512(coefficients);
    const __m512i high = _mm512_loadu_si512(coefficients + 32);
    const __mmask32 lowMask = _mm512_test_epi16_mask(low, low);
    const __mmask32 highMask = _mm512_test_epi16_mask(high, high);
    const std::uint64_t mask = std::uint64_t{lowMask} | std::uint64_t{highMask} << 32;
    std::memcpy(out, &mask, sizeof mask);
    out += sizeof mask;
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(lowMask, low));
    out += 2 * _mm_popcnt_u32(lowMask);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(highMask, high));
    return out + 2 * _mm_popcnt_u32(highMask);
}

// The same in two masked expansions, which read no byte past the block.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) bool unpackBlockAvx512(KeptBlocks& kept,
                                                                                      JCOEF* coefficients)
{
    std::uint64_t mask = 0;
    const std::uint8_t* in = takeBlock(kept, mask);
    if (!in)
        return false;
    const auto lowMask = static_cast<__mmask32>(mask), highMask = static_cast<__mmask32>(mask >> 32);
    _mm512_storeu_si512(coefficients, _mm512_maskz_expandloadu_epi16(lowMask, in));
    _mm512_storeu_si512(coefficients + 32, _mm512_maskz_expandloadu_epi16(highMask, in + 2 * _mm_popcnt_u32(lowMask)));
    return true;
}
#else
// Nothing but the plain code in this build.
constexpr auto packBlockAvx2 = packBlockPortable;
constexpr auto packBlockAvx512 = packBlockPortable;
constexpr auto unpackBlockAvx2 = unpackBlockPortable;
constexpr auto unpackBlockAvx512 = unpackBlockPortable;
#endif

using PackBlock = std::uint8_t* (*)(const JCOEF*, std::uint8_t*);
using UnpackBlock = bool (*)(KeptBlocks&, JCOEF*);

} // namespace

namespace {

// libjpeg-turbo keeps "libjpeg-turbo version X.Y.Z" among its constant bytes: looked
// for in the segments of the loaded object that holds the codec.
struct VersionSearch {
    std::uintptr_t code;
    int version = 0;
};

int searchVersion(dl_phdr_info* object, std::size_t, void* data)
{
    auto& search = *static_cast<VersionSearch*>(data);
    auto segments = std::span(object->dlpi_phdr, object->dlpi_phnum);
    const bool holdsCode = std::ranges::any_of(segments, [&](const ElfW(Phdr) & segment) {
        const std::uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        return segment.p_type == PT_LOAD && search.code >= start && search.code - start < segment.p_memsz;
    });
    if (!holdsCode)
        return 0;
    constexpr std::string_view name = "libjpeg-turbo version ";
    for (const ElfW(Phdr) & segment : segments) {
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R))
            continue;
        const std::string_view bytes(reinterpret_cast<const char*>(object->dlpi_addr + segment.p_vaddr),
                                     segment.p_filesz);
        const std::size_t at = bytes.find(name);
        if (at == std::string_view::npos)
            continue;
        const char* next = bytes.data() + at + name.size();
        const char* end = bytes.data() + bytes.size();
        int parts[3] = {};
        for (int& part : parts) {
            const auto [after, error] = std::from_chars(next, end, part);
            if (error != std::errc() || part < 0 || part > 999)
                return 1;
            next = after < end && *after == '.' ? after + 1 : after;
        }
        search.version = parts[0] * 1000000 + parts[1] * 1000 + parts[2];
        return 1;
    }
    return 1;
}

} // namespace

int builtJpegVersion()
{
#if defined(LIBJPEG_TURBO_VERSION_NUMBER)
    return LIBJPEG_TURBO_VERSION_NUMBER;
#else
    return -1; // another codec than the one whose private interfaces this is written for
#endif
}

int loadedJpegVersion()
{
    // The message table lies in the library itself, where the address of one of its
    // functions might be a stub in the program that calls it.
    jpeg_error_mgr errors;
    VersionSearch search{reinterpret_cast<std::uintptr_t>(jpeg_std_error(&errors)->jpeg_message_table)};
    dl_iterate_phdr(searchVersion, &search);
    return search.version;
}

bool hasBlockVectors(BlockVectors vectors)
{
    switch (vectors) {
#if defined(PANO_BLOCK_VECTORS_X86)
    case BlockVectors::Avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case BlockVectors::Avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("popcnt");
#else
    case BlockVectors::Avx2:
    case BlockVectors::Avx512: return false;
#endif
    case BlockVectors::Portable:
    case BlockVectors::Widest: break;
    }
    return true;
}

BlockVectors availableBlockVectors(BlockVectors asked)
{
    if (asked == BlockVectors::Widest) {
        // Read at every call: codecs are made once per thread, and the engines hold no state of their own.
        const char* cap = std::getenv("PANO_BLOCK_VECTORS");
        const std::string_view named = cap ? cap : "";
        asked = named == "portable" ? BlockVectors::Portable
                : named == "avx2"   ? BlockVectors::Avx2
                                    : BlockVectors::Avx512;
    }
    for (const BlockVectors way : {BlockVectors::Avx512, BlockVectors::Avx2})
        if (asked >= way && hasBlockVectors(way))
            return way;
    return BlockVectors::Portable;
}

BlockVectors widestBlockVectors()
{
    return availableBlockVectors(BlockVectors::Widest);
}

std::size_t packBlock(BlockVectors vectors, const std::int16_t (&block)[64], std::uint8_t* out)
{
    vectors = availableBlockVectors(vectors);
    const PackBlock pack = vectors == BlockVectors::Avx512 ? packBlockAvx512
                           : vectors == BlockVectors::Avx2 ? packBlockAvx2
                                                           : packBlockPortable;
    return static_cast<std::size_t>(pack(block, out) - out);
}

std::size_t unpackBlock(BlockVectors vectors, std::span<const std::uint8_t> bytes, std::int16_t (&block)[64])
{
    vectors = availableBlockVectors(vectors);
    const UnpackBlock unpack = vectors == BlockVectors::Avx512 ? unpackBlockAvx512
                               : vectors == BlockVectors::Avx2 ? unpackBlockAvx2
                                                               : unpackBlockPortable;
    std::fill(std::begin(block), std::end(block), std::int16_t{0}); // as the codec hands its blocks
    KeptBlocks kept{bytes};
    return unpack(kept, block) ? kept.next : 0;
}

std::size_t largestCoefficientBytes(int width, int height)
{
    const std::size_t groups = (static_cast<std::size_t>(std::max(width, 1)) + 15) / 16 *
                               ((static_cast<std::size_t>(std::max(height, 1)) + 15) / 16);
    return Coefficient_headroom + groups * 6 * Packed_block; // six blocks a group at 4:2:0
}

struct CoefficientEncoder::State {
    jpeg_compress_struct info{};
    Errors errors{};
    JpegDestination destination{};
    boolean (*codeBlocks)(j_compress_ptr, JBLOCKROW*) = nullptr;
    // The blocks of the picture being coded, with room for every coefficient of every
    // block; reused from picture to picture, so never cleared nor freshly mapped.
    std::unique_ptr<std::uint8_t[]> kept;
    std::size_t room = 0;
    std::size_t used = 0;
    PackedCoefficients packed; // in kept
    std::vector<JSAMPROW> rows;
    bool keeping = false;
    bool complete = false;
    static constexpr std::size_t Headroom = Coefficient_headroom;
    const BlockVectors vectors;

    bool start(int width, int height, int pixelBytes, bool bgr, int quality, bool keep);
    // False on failure, and for rows past the last.
    bool write(const std::uint8_t* pixels, int count, std::size_t pitch);

    explicit State(BlockVectors asked) : vectors(availableBlockVectors(asked))
    {
        errors.attach(reinterpret_cast<j_common_ptr>(&info));
        jpeg_create_compress(&info);
        info.client_data = this;
        destination.manager.init_destination = JpegDestination::start;
        destination.manager.empty_output_buffer = JpegDestination::full;
        destination.manager.term_destination = JpegDestination::finish;
        info.dest = &destination.manager;
    }
    ~State() { jpeg_destroy_compress(&info); }

    // The codec's call for each group of blocks: the blocks are kept, then coded.
    template <PackBlock pack>
    static boolean keepBlocks(j_compress_ptr info, JBLOCKROW* blocks)
    {
        auto* self = static_cast<State*>(info->client_data);
        std::uint8_t* out = self->kept.get() + self->used;
        for (int b = 0; b < info->blocks_in_MCU; ++b)
            out = pack(blocks[b][0], out);
        self->used = static_cast<std::size_t>(out - self->kept.get());
        return self->codeBlocks(info, blocks);
    }
};

CoefficientEncoder::CoefficientEncoder(BlockVectors vectors) : m_state(std::make_unique<State>(vectors)) {}

std::size_t CoefficientEncoder::largestMemory(int width, int height, bool keepCoefficients)
{
    return sizeof(State) + compressorMemory(width, height) + largestJpegSize(width, height) + Buffer_rounding +
           (keepCoefficients ? largestCoefficientBytes(width, height) + Buffer_rounding : 0);
}

CoefficientEncoder::~CoefficientEncoder() = default;

bool CoefficientEncoder::State::start(int width, int height, int pixelBytes, bool bgr, int quality, bool keep)
{
    packed = {};
    complete = false;
    if (width <= 0 || height <= 0 || (pixelBytes != 3 && pixelBytes != 4) || quality < 0 || quality > 100)
        return false;
    if (info.global_state != CSTATE_START)
        jpeg_abort_compress(&info); // a picture left unfinished
    if (!destination.ready(width, height))
        return false;
    if (setjmp(errors.jump)) {
        jpeg_abort_compress(&info);
        return false;
    }
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.in_color_space = pixelBytes == 4 ? (bgr ? JCS_EXT_BGRX : JCS_EXT_RGBX) : (bgr ? JCS_EXT_BGR : JCS_EXT_RGB);
    info.input_components = pixelBytes;
    setUpAsTiles(info, quality);
    jpeg_start_compress(&info, TRUE);
    keeping = keep;
    if (!keep)
        return true;
    // Room for the header and every block with every coefficient kept, so that no
    // block waits for memory.
    const std::size_t blocks = static_cast<std::size_t>(info.MCUs_per_row) * info.MCU_rows_in_scan *
                               static_cast<std::size_t>(info.blocks_in_MCU);
    const std::size_t needed = Headroom + blocks * Packed_block;
    if (room < needed) {
        kept = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        room = needed;
    }
    used = Headroom;
    // Only now is the entropy coder set up for this picture.
    codeBlocks = info.entropy->encode_mcu;
    info.entropy->encode_mcu = vectors == BlockVectors::Avx512 ? keepBlocks<packBlockAvx512>
                               : vectors == BlockVectors::Avx2 ? keepBlocks<packBlockAvx2>
                                                               : keepBlocks<packBlockPortable>;
    return true;
}

bool CoefficientEncoder::State::write(const std::uint8_t* pixels, int count, std::size_t pitch)
{
    if (info.global_state != CSTATE_SCANNING)
        return false;
    if (count < 0 || static_cast<JDIMENSION>(count) > info.image_height - info.next_scanline) {
        jpeg_abort_compress(&info);
        return false;
    }
    if (setjmp(errors.jump)) {
        jpeg_abort_compress(&info);
        return false;
    }
    // All rows in one call: the codec takes them a row of blocks at a time.
    rows.resize(static_cast<std::size_t>(count));
    for (std::size_t row = 0; row < rows.size(); ++row)
        rows[row] = const_cast<std::uint8_t*>(pixels + pitch * row);
    for (JDIMENSION done = 0; done < static_cast<JDIMENSION>(count);)
        done += jpeg_write_scanlines(&info, rows.data() + done, static_cast<JDIMENSION>(count) - done);
    if (info.next_scanline < info.image_height)
        return true;
    jpeg_finish_compress(&info);
    complete = true;
    if (!keeping)
        return true;
    // The header goes right before the blocks, its length before it.
    const std::span<const std::uint8_t> coded = destination.bytes();
    const std::size_t header = headerLength(coded);
    if (header == 0 || header + sizeof(std::uint32_t) > Headroom)
        return false;
    std::uint8_t* at = kept.get() + Headroom - header - sizeof(std::uint32_t);
    const auto length = static_cast<std::uint32_t>(header);
    std::memcpy(at, &length, sizeof length);
    std::memcpy(at + sizeof length, coded.data(), header);
    packed = {at, static_cast<std::size_t>(kept.get() + used - at)};
    return true;
}

bool CoefficientEncoder::encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes,
                                bool bgr, int quality, std::vector<std::uint8_t>& jpeg)
{
    State& state = *m_state;
    if (!state.start(width, height, pixelBytes, bgr, quality, true) || !state.write(pixels, height, pitch) ||
        !state.complete)
        return false;
    jpeg.assign(state.destination.bytes().begin(), state.destination.bytes().end());
    return true;
}

bool CoefficientEncoder::begin(int width, int height, int quality, bool keepCoefficients)
{
    State& state = *m_state;
    return state.start(width, height, 3, false, quality, keepCoefficients);
}

bool CoefficientEncoder::writeRows(const std::uint8_t* rows, int count, std::size_t pitch)
{
    return m_state->write(rows, count, pitch);
}

bool CoefficientEncoder::complete() const
{
    return m_state->complete;
}

std::span<const std::uint8_t> CoefficientEncoder::jpeg() const
{
    return m_state->complete ? m_state->destination.bytes() : std::span<const std::uint8_t>{};
}

PackedCoefficients CoefficientEncoder::coefficients() const
{
    return m_state->packed;
}

struct CoefficientDecoder::State {
    jpeg_decompress_struct info{};
    Errors errors{};
    KeptBlocks kept;
    const BlockVectors vectors;
    std::vector<JSAMPROW> rows;
    Bitmap overhanging{0, 0, PixelFormat::pf24bit};

    explicit State(BlockVectors asked) : vectors(availableBlockVectors(asked))
    {
        errors.attach(reinterpret_cast<j_common_ptr>(&info));
        jpeg_create_decompress(&info);
        info.client_data = this;
    }
    ~State() { jpeg_destroy_decompress(&info); }

    // The codec's call for each group of blocks, zeroed: the kept coefficients go back in.
    template <UnpackBlock unpack>
    static boolean giveBlocks(j_decompress_ptr info, JBLOCKROW* blocks)
    {
        auto* self = static_cast<State*>(info->client_data);
        for (int b = 0; b < info->blocks_in_MCU && self->kept.fits; ++b)
            self->kept.fits = unpack(self->kept, blocks[b][0]);
        return TRUE;
    }
};

CoefficientDecoder::CoefficientDecoder(BlockVectors vectors) : m_state(std::make_unique<State>(vectors)) {}

std::size_t CoefficientDecoder::largestMemory(int width, int height)
{
    return sizeof(State) + decompressorMemory(width, height) +
           3 * static_cast<std::size_t>(scaledDimension(width, 1)) *
               static_cast<std::size_t>(scaledDimension(height, 1)) +
           Buffer_rounding;
}

CoefficientDecoder::~CoefficientDecoder() = default;

bool CoefficientDecoder::decodeHalfOnto(PackedCoefficients coefficients, Bitmap& target, int x, int y,
                                        std::array<int, 2>& size)
{
    std::uint32_t header = 0;
    if (target.format() != PixelFormat::pf24bit || x < 0 || y < 0 || coefficients.size() < sizeof header)
        return false;
    std::memcpy(&header, coefficients.data(), sizeof header);
    if (header == 0 || coefficients.size() - sizeof header < header)
        return false;
    const std::span<const std::uint8_t> jpeg = coefficients.subspan(sizeof header, header);
    coefficients = coefficients.subspan(sizeof header + header);
    State& state = *m_state;
    jpeg_decompress_struct& info = state.info;
    state.kept = KeptBlocks{coefficients};
    if (setjmp(state.errors.jump)) {
        jpeg_abort_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.num_components != 3 ||
        info.jpeg_color_space != JCS_YCbCr || info.progressive_mode) {
        jpeg_abort_decompress(&info);
        return false;
    }
    // As TurboJPEG sets up its decompressor for blue, green, red at half size.
    info.out_color_space = JCS_EXT_BGR;
    info.scale_num = 1;
    info.scale_denom = 2;
    jpeg_start_decompress(&info);
    info.entropy->decode_mcu = state.vectors == BlockVectors::Avx512 ? State::giveBlocks<unpackBlockAvx512>
                               : state.vectors == BlockVectors::Avx2 ? State::giveBlocks<unpackBlockAvx2>
                                                                     : State::giveBlocks<unpackBlockPortable>;
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    size = {width, height};
    const bool fits = x + width <= target.width() && y + height <= target.height();
    if (!fits)
        state.overhanging.reset(width, height, PixelFormat::pf24bit);
    state.rows.resize(static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row)
        state.rows[static_cast<std::size_t>(row)] =
            fits ? target.row(y + row) + static_cast<std::size_t>(x) * 3 : state.overhanging.row(row);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, state.rows.data() + info.output_scanline, info.output_height - info.output_scanline);
    // The entropy-coded data is never read, so the decode is ended without it.
    jpeg_abort_decompress(&info);
    if (!state.kept.fits || state.kept.next != coefficients.size())
        return false;
    if (!fits)
        drawBitmap(target, state.overhanging, x, y);
    return true;
}

struct CoefficientJoiner::State {
    jpeg_compress_struct info{};
    Errors errors{};
    std::optional<FileInParts> file;
    bool created = false;
    UnpackBlock unpack = unpackBlockPortable;
    int tileWidth = 0;
    int tileHeight = 0;
    int top = 0; // the first row of the next tile row

    ~State()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

CoefficientJoiner::CoefficientJoiner(const std::string& path, int width, int height, int quality, int tileWidth,
                                     int tileHeight, std::string_view run, BlockVectors vectors)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    const BlockVectors chosen = availableBlockVectors(vectors);
    state.unpack = chosen == BlockVectors::Avx512 ? unpackBlockAvx512
                   : chosen == BlockVectors::Avx2 ? unpackBlockAvx2
                                                  : unpackBlockPortable;
    state.tileWidth = tileWidth;
    state.tileHeight = tileHeight;
    if (width <= 0 || height <= 0 || quality < 0 || quality > 100 || tileWidth <= 0 || tileHeight <= 0 ||
        (tileWidth % 16 != 0 && tileWidth < width) || (tileHeight % 16 != 0 && tileHeight < height)) {
        m_failed = true;
        m_error = "tiles that are not whole groups of blocks";
        return;
    }
    state.file.emplace(path, run);
    if (!state.file->file()) {
        m_failed = true;
        m_error = "cannot make a temporary file beside " + path;
        return;
    }
    jpeg_compress_struct& info = state.info;
    state.errors.attach(reinterpret_cast<j_common_ptr>(&info));
    if (setjmp(state.errors.jump)) {
        m_failed = true;
        m_error = "the codec failed";
        return;
    }
    jpeg_create_compress(&info);
    state.created = true;
    // The header CoefficientEncoder writes: the same tables, 4:2:0.
    setUpFileAsTiles(info, state.file->file(), width, height, quality);
    // Writes the header and readies the entropy coder, whose groups of blocks then come
    // from the tiles instead of from the codec's own transform.
    jpeg_start_compress(&info, TRUE);
    // The frame's and the scan's headers, which the first rows given would write.
    if (info.master->call_pass_startup)
        (*info.master->pass_startup)(&info);
}

CoefficientJoiner::~CoefficientJoiner() = default;

bool CoefficientJoiner::writeTileRow(std::span<const PackedCoefficients> tiles)
{
    if (m_failed || m_complete)
        return false;
    State& state = *m_state;
    jpeg_compress_struct& info = state.info;
    const int width = static_cast<int>(info.image_width), height = static_cast<int>(info.image_height);
    const int columns = (width + state.tileWidth - 1) / state.tileWidth;
    auto fail = [&](std::string reason) {
        m_failed = true;
        m_error = std::move(reason);
        return false;
    };
    if (static_cast<int>(tiles.size()) != columns)
        return fail("a row of " + std::to_string(tiles.size()) + " tiles where there are " + std::to_string(columns));
    // Each tile's blocks, after its header, taken in the order they were coded.
    std::vector<KeptBlocks> kept(tiles.size());
    for (std::size_t c = 0; c < tiles.size(); ++c) {
        std::uint32_t header = 0;
        if (tiles[c].size() < sizeof header)
            return fail("coefficients without a header");
        std::memcpy(&header, tiles[c].data(), sizeof header);
        if (tiles[c].size() - sizeof header < header)
            return fail("coefficients without a header");
        kept[c] = KeptBlocks{tiles[c].subspan(sizeof header + header)};
    }
    const int rowHeight = std::min(state.tileHeight, height - state.top);
    const int groupRows = (rowHeight + 15) / 16;
    JBLOCK blocks[C_MAX_BLOCKS_IN_MCU];
    JBLOCKROW group[C_MAX_BLOCKS_IN_MCU];
    for (int b = 0; b < C_MAX_BLOCKS_IN_MCU; ++b)
        group[b] = &blocks[b];
    if (setjmp(state.errors.jump))
        return fail("the codec failed");
    for (int groupRow = 0; groupRow < groupRows; ++groupRow)
        for (int c = 0; c < columns; ++c) {
            const int tileWidth = std::min(state.tileWidth, width - c * state.tileWidth);
            const int groups = (tileWidth + 15) / 16;
            for (int g = 0; g < groups; ++g) {
                for (int b = 0; b < info.blocks_in_MCU; ++b) {
                    // The vector ways write every coefficient, the plain code only those kept.
                    if (state.unpack == unpackBlockPortable)
                        std::fill(std::begin(blocks[b]), std::end(blocks[b]), JCOEF{0});
                    if (!state.unpack(kept[static_cast<std::size_t>(c)], blocks[b]))
                        return fail("coefficients that end before their tile");
                }
                (*info.entropy->encode_mcu)(&info, group);
            }
        }
    for (const KeptBlocks& tile : kept)
        if (tile.next != tile.bytes.size())
            return fail("coefficients that go on past their tile");
    state.top += rowHeight;
    if (state.top < height)
        return true;
    // Every row was given, though not through the codec's own way in.
    info.next_scanline = info.image_height;
    jpeg_finish_compress(&info);
    if (!state.file->commit())
        return fail("cannot write the file");
    m_complete = true;
    return true;
}

} // namespace pano
