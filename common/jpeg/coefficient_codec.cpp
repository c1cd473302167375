// The codec's own interface with its entropy coder's per-block calls wrapped: the
// encoder's to keep each block's quantised coefficients as it codes them, the
// decoder's to hand the blocks back instead of decoding them.
#include "coefficient_codec.h"

#include "block_packing.h"
#include "error_handler.h"
#include "tile_codec.h"
#include "tile_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

extern "C" {
#include <jpeglib.h>
// The entropy coders' interfaces, which the codec installs with its development files.
#include <jpegint.h>
// Its message codes, for an output larger than its own bound.
#include <jerror.h>
}

namespace pano {

// The blocks are packed as the codec holds them.
static_assert(std::is_same_v<JCOEF, std::int16_t> && DCTSIZE2 == 64);

namespace {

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
// Kept before the blocks for the header, which the codec writes in about 610 bytes at
// these settings (its tables are the same size at every quality).
constexpr std::size_t Coefficient_headroom = 1024;

} // namespace

std::size_t largestCoefficientBytes(int width, int height)
{
    const std::size_t groups = (static_cast<std::size_t>(std::max(width, 1)) + 15) / 16 *
                               ((static_cast<std::size_t>(std::max(height, 1)) + 15) / 16);
    return Coefficient_headroom + groups * 6 * Packed_block_bytes; // six blocks a group at 4:2:0
}

struct CoefficientEncoder::State {
    jpeg_compress_struct info{};
    JpegErrorHandler errors{};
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
    const VectorPath vectors;

    bool start(int width, int height, int pixelBytes, bool bgr, int quality, bool keep);
    // False on failure, and for rows past the last.
    bool write(const std::uint8_t* pixels, int count, std::size_t pitch);

    explicit State(VectorPath asked) : vectors(availableBlockVectors(asked))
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
    template <PackGroup pack>
    static boolean keepBlocks(j_compress_ptr info, JBLOCKROW* blocks)
    {
        auto* self = static_cast<State*>(info->client_data);
        std::uint8_t* out = pack(blocks, info->blocks_in_MCU, self->kept.get() + self->used);
        self->used = static_cast<std::size_t>(out - self->kept.get());
        return self->codeBlocks(info, blocks);
    }
};

CoefficientEncoder::CoefficientEncoder(VectorPath vectors) : m_state(std::make_unique<State>(vectors)) {}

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
    const std::size_t needed = Headroom + blocks * Packed_block_bytes;
    if (room < needed) {
        kept = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        room = needed;
    }
    used = Headroom;
    // Only now is the entropy coder set up for this picture.
    codeBlocks = info.entropy->encode_mcu;
    info.entropy->encode_mcu = vectors == VectorPath::Avx512 ? keepBlocks<packGroupAvx512>
                               : vectors == VectorPath::Avx2 ? keepBlocks<packGroupAvx2>
                                                             : keepBlocks<packGroupPortable>;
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
    JpegErrorHandler errors{};
    KeptBlocks kept;
    const VectorPath vectors;
    std::vector<JSAMPROW> rows;
    Bitmap overhanging{0, 0, PixelFormat::pf24bit};

    explicit State(VectorPath asked) : vectors(availableBlockVectors(asked))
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

CoefficientDecoder::CoefficientDecoder(VectorPath vectors) : m_state(std::make_unique<State>(vectors)) {}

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
    info.entropy->decode_mcu = state.vectors == VectorPath::Avx512 ? State::giveBlocks<unpackBlockAvx512>
                               : state.vectors == VectorPath::Avx2 ? State::giveBlocks<unpackBlockAvx2>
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

} // namespace pano
