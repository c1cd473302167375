// The tile codec over TurboJPEG. Pixels go to and from TurboJPEG without intermediate
// copies, except that a grey bitmap is spread to three channels before encoding (the
// encoder makes three-component YCbCr only from colour input) and a picture larger
// than its tile is decoded whole before its top-left corner is copied.
#include "tile_codec.h"

#include "errors.h"
#include "file_io.h"
#include "pano_common.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace pano {

// Turns pixels into JPEG bytes and back through TurboJPEG handles that belong to the encoder and
// decoder objects. Each decode reads and judges the header first, works out the output size with
// scaledDimension, and then makes the shared decompress call; the ways in differ only in where the
// pixels land and which sizes they accept. Encoding funnels into the raw-pixel encode, which codes
// into a kept buffer and copies the result out. Scratch buffers stay with their object from call
// to call, so an object serves one call at a time. The file functions at the end make a codec for
// each call.
int scaledDimension(int dimension, int scaleCode)
{
    // Each division rounds up, so a partial last step still yields a pixel: 257 gives 129, 65 and
    // 33 for codes 1, 2 and 3, and 1 stays 1.
    switch (scaleCode) {
    case 1: return (dimension + 1) / 2;
    case 2: return (dimension + 3) / 4;
    case 3: return (dimension + 7) / 8;
    default: return dimension;
    }
}

std::size_t largestJpegSize(int width, int height)
{
    // TurboJPEG reports a size it has no bound for as -1 in an unsigned type; that becomes 0 here,
    // which JpegBuffer::ready takes as a refusal.
    const unsigned long size = tjBufSize(width, height, TJSAMP_420);
    return size == static_cast<unsigned long>(-1) ? 0 : static_cast<std::size_t>(size);
}

bool JpegBuffer::ready(int width, int height)
{
    const std::size_t needed = largestJpegSize(width, height);
    if (needed == 0)
        return false;
    if (m_room < needed) {
        m_memory.reset(); // the old buffer goes before the new one comes
        // The allocation below can throw. With the room already 0, the next call allocates again
        // instead of trusting a size with no memory behind it.
        m_room = 0;
        m_memory = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
        m_room = needed;
    }
    return true;
}

std::size_t compressorMemory(int width, int height)
{
    // A side below 16 counts as 16, the side of a 4:2:0 group of blocks. For 256 x 256 this is
    // 32768 + 8192 + 2048 = 43008 bytes.
    return (std::size_t{32} << 10) + 32 * static_cast<std::size_t>(std::max(width, 16)) +
           8 * static_cast<std::size_t>(std::max(height, 16));
}

std::size_t decompressorMemory(int width, int height)
{
    return (std::size_t{32} << 10) + 16 * static_cast<std::size_t>(std::max(width, 16)) +
           8 * static_cast<std::size_t>(std::max(height, 16));
}

TurboJpegHandle::TurboJpegHandle(Kind kind, const char* failure)
    : m_handle(kind == Kind::Compress ? tjInitCompress() : tjInitDecompress())
{
    // Throwing here means the destructor never runs for this object, so tjDestroy only gets
    // handles that were made.
    if (!m_handle)
        throw Error(failure);
}

TurboJpegHandle::~TurboJpegHandle()
{
    tjDestroy(m_handle);
}

JpegEncoder::JpegEncoder() : m_handle(TurboJpegHandle::Kind::Compress, Jpeg_write_error) {}

bool JpegEncoder::encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                         int quality, std::vector<std::uint8_t>& jpeg)
{
    if (width <= 0 || height <= 0 || (pixelBytes != 3 && pixelBytes != 4) || quality < 0 || quality > 100)
        return false;
    const int format = pixelBytes == 4 ? (bgr ? TJPF_BGRX : TJPF_RGBX) : (bgr ? TJPF_BGR : TJPF_RGB);
    // Encode into a reused buffer sized for the worst case, so TurboJPEG never
    // reallocates, then hand out exactly the bytes written. The buffer is not cleared:
    // only the pages the bytes reach are touched.
    if (!m_encoded.ready(width, height))
        return false;
    // TurboJPEG wants the address of a pointer it may replace; a local copy is given, and
    // m_encoded stays the owner.
    unsigned char* out = m_encoded.data();
    // Goes in as the room available and comes back as the number of bytes written.
    unsigned long size = m_encoded.room();
    if (tjCompress2(m_handle.get(), pixels, width, static_cast<int>(pitch), height, format, &out, &size, TJSAMP_420,
                    quality, TJFLAG_NOREALLOC) != 0)
        return false;
    // Reached only on success, so a failed encode leaves the caller's vector as it was.
    jpeg.assign(m_encoded.data(), m_encoded.data() + size);
    return true;
}

std::size_t JpegEncoder::largestMemory(int width, int height)
{
    // The grey copy is not counted: a grey bitmap of 256 x 256 would add 196608 bytes in m_grey.
    return sizeof(JpegEncoder) + compressorMemory(width, height) + largestJpegSize(width, height) + Buffer_rounding;
}

bool JpegEncoder::encode(const Bitmap& bitmap, int quality, std::vector<std::uint8_t>& jpeg)
{
    if (bitmap.format() == PixelFormat::pf24bit)
        return encode(bitmap.data(), bitmap.width(), bitmap.height(), bitmap.stride(), 3, true, quality, jpeg);
    if (bitmap.format() != PixelFormat::pf8bit || bitmap.empty())
        return false;
    // Rows are packed without padding, hence the pitch of width x 3 below. Widening before
    // multiplying keeps the product out of int range limits.
    m_grey.resize(static_cast<std::size_t>(bitmap.width()) * static_cast<std::size_t>(bitmap.height()) * 3);
    std::uint8_t* out = m_grey.data();
    // Equal channels carry no colour: grey 100 becomes 100, 100, 100, which encodes as luminance
    // 100 with both chroma values at the neutral 128.
    for (int y = 0; y < bitmap.height(); ++y)
        for (const std::uint8_t* p = bitmap.row(y); p != bitmap.row(y) + bitmap.width(); ++p, out += 3)
            out[0] = out[1] = out[2] = *p;
    return encode(m_grey.data(), bitmap.width(), bitmap.height(), static_cast<std::size_t>(bitmap.width()) * 3, 3, true,
                  quality, jpeg);
}

JpegDecoder::JpegDecoder() : m_handle(TurboJpegHandle::Kind::Decompress, "Error initialising the JPEG decoder") {}

bool JpegDecoder::readHeader(std::span<const std::uint8_t> jpeg, Header& header)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (jpeg.empty() ||
        tjDecompressHeader3(m_handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    // Four-component pictures would need a colour conversion TurboJPEG does not make.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK || width <= 0 || height <= 0)
        return false;
    // Filled in only after every check has passed, so a refused JPEG leaves the caller's header
    // untouched.
    header.width = width;
    header.height = height;
    header.channels = colorspace == TJCS_GRAY ? 1 : 3;
    return true;
}

// The size must be one the picture can be scaled to, since a smaller result would leave part of
// the memory unwritten. A 257-pixel side asked for at 129 gets one half; five eighths would need
// 161.
bool JpegDecoder::decompress(std::span<const std::uint8_t> jpeg, std::uint8_t* pixels, int width, std::size_t pitch,
                             int height, int channels)
{
    // TurboJPEG picks the largest of its scaling factors that fits the size asked for.
    return tjDecompress2(m_handle.get(), jpeg.data(), jpeg.size(), pixels, width, static_cast<int>(pitch), height,
                         channels == 1 ? TJPF_GRAY : TJPF_BGR, 0) == 0;
}

bool JpegDecoder::decode(std::span<const std::uint8_t> jpeg, Bitmap& bitmap, bool forceFormat, int scaleCode)
{
    // 0 marks a bitmap format that cannot be decoded into, which is acceptable only when the
    // JPEG's own format replaces it below.
    int channels = bitmap.format() == PixelFormat::pf8bit ? 1 : bitmap.format() == PixelFormat::pf24bit ? 3 : 0;
    if (channels == 0 && !forceFormat)
        return false;
    Header header;
    if (!readHeader(jpeg, header))
        return false;
    // The rounded-up reduced size always fits the factor of the scale code.
    const int width = scaledDimension(header.width, scaleCode);
    const int height = scaledDimension(header.height, scaleCode);
    if (forceFormat)
        channels = header.channels;
    // Comes after the header check, so a refused JPEG leaves the bitmap alone, while a failure in
    // the decoding itself leaves it already resized.
    bitmap.reset(width, height, channels == 1 ? PixelFormat::pf8bit : PixelFormat::pf24bit);
    return decompress(jpeg, bitmap.data(), width, bitmap.stride(), height, channels);
}

bool JpegDecoder::decodeOnto(std::span<const std::uint8_t> jpeg, int scaleCode, Bitmap& target, int x, int y,
                             std::array<int, 2>& size)
{
    Header header;
    if (target.format() != PixelFormat::pf24bit || x < 0 || y < 0 || !readHeader(jpeg, header))
        return false;
    const int width = scaledDimension(header.width, scaleCode);
    const int height = scaledDimension(header.height, scaleCode);
    // Set before decoding, so it holds the picture's size even when the decode then fails.
    size = {width, height};
    // Touching the edge still fits: 256 pixels at x = 256 in a target 512 wide start 768 bytes
    // into the row. The target's stride carries each decoded row to the right place.
    if (x + width <= target.width() && y + height <= target.height())
        return decompress(jpeg, target.row(y) + static_cast<std::size_t>(x) * 3, width, target.stride(), height, 3);
    // Decoded in place, an overhanging picture would run into the following rows or past the
    // bitmap's end. The target is drawn on only once the whole decode has succeeded.
    m_overhanging.reset(width, height, PixelFormat::pf24bit);
    if (!decompress(jpeg, m_overhanging.data(), width, m_overhanging.stride(), height, 3))
        return false;
    drawBitmap(target, m_overhanging, x, y);
    return true;
}

std::size_t JpegDecoder::largestMemoryOnto(int width, int height, int scaleCode)
{
    // The overhanging picture is counted at its reduced size, the codec's memory at full size: 256
    // x 256 at half size adds 3 x 128 x 128 = 49152 bytes for the picture.
    return sizeof(JpegDecoder) + decompressorMemory(width, height) +
           3 * static_cast<std::size_t>(scaledDimension(width, scaleCode)) *
               static_cast<std::size_t>(scaledDimension(height, scaleCode)) +
           Buffer_rounding;
}

// twin: web/src/tile_loader.js:tileFetcher (a larger picture) and web/src/gl_frame.js:GlFrame.upload (a smaller one)
bool JpegDecoder::decodeTile(std::span<const std::uint8_t> jpeg, int side, int largestInSides,
                             std::vector<std::uint8_t>& tile)
{
    Header header;
    // The limit is inclusive: with side 256 and two sides allowed, 512 passes and 513 is refused.
    if (!readHeader(jpeg, header) || header.width > largestInSides * side || header.height > largestInSides * side)
        return false;
    const std::size_t tilePitch = static_cast<std::size_t>(side) * 3;
    // Clears whatever an earlier tile left, since a smaller picture does not overwrite every byte.
    tile.assign(tilePitch * static_cast<std::size_t>(side), 0);
    if (header.width <= side && header.height <= side)
        return decompress(jpeg, tile.data(), header.width, tilePitch, header.height, 3);

    const std::size_t pitch = static_cast<std::size_t>(header.width) * 3;
    m_larger.resize(pitch * static_cast<std::size_t>(header.height));
    if (!decompress(jpeg, m_larger.data(), header.width, pitch, header.height, 3))
        return false;
    // Each direction is cut separately, as a picture may exceed the tile in only one: 300 x 100 on
    // a side of 256 copies 100 rows of 768 bytes.
    const int rows = std::min(header.height, side);
    const std::size_t bytes = static_cast<std::size_t>(std::min(header.width, side)) * 3;
    for (int y = 0; y < rows; ++y)
        std::memcpy(tile.data() + tilePitch * static_cast<std::size_t>(y),
                    m_larger.data() + pitch * static_cast<std::size_t>(y), bytes);
    return true;
}

bool JpegDecoder::decodeExact(std::span<const std::uint8_t> jpeg, int width, int height, int scaleCode,
                              std::uint8_t* pixels, std::size_t pitch)
{
    // The size given is compared before scaling: at half size a caller passes 512 for a picture
    // 512 wide and receives 256 pixels a row.
    Header header;
    return readHeader(jpeg, header) && header.width == width && header.height == height &&
           decompress(jpeg, pixels, scaledDimension(width, scaleCode), pitch, scaledDimension(height, scaleCode), 3);
}

void Save_bitmap_as_jpeg(const Bitmap& bitmap, const std::string& fileName, int quality)
{
    std::vector<std::uint8_t> jpeg;
    try {
        // Made inside the try because its constructor throws when TurboJPEG gives no handle.
        JpegEncoder encoder;
        // The file is touched only after encoding has succeeded.
        if (encoder.encode(bitmap, quality, jpeg) && writeFileAtomically(fileName, jpeg))
            return;
    } catch (const std::exception&) {
        // Every failure ends in the same error below.
    }
    throw WriteError(Jpeg_write_error);
}

bool Load_jpeg_into_bitmap(Bitmap& bitmap, const std::string& fileName, bool forceFormat, int scaleCode)
{
    const int largestSide = 1 << Largest_size_exponent;
    std::vector<std::uint8_t> jpeg;
    if (!readFile(fileName, largestJpegSize(largestSide, largestSide), jpeg))
        return false;
    JpegDecoder decoder;
    return decoder.decode(jpeg, bitmap, forceFormat, scaleCode);
}

} // namespace pano
