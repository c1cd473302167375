// JPEG codec of the cutter. Pixels go to and from TurboJPEG without intermediate
// copies, except that a grey bitmap is spread to three channels before encoding
// (the encoder makes three-component YCbCr only from colour input).
#include "jpeg_io.h"

#include "atomic_file.h"
#include "errors.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pano {

int scaledDimension(int dimension, int scaleCode)
{
    switch (scaleCode) {
    case 1: return (dimension + 1) / 2;
    case 2: return (dimension + 3) / 4;
    case 3: return (dimension + 7) / 8;
    default: return dimension;
    }
}

JpegEncoder::JpegEncoder() : m_handle(tjInitCompress())
{
    if (!m_handle)
        throw WriteError(Jpeg_write_error);
}

JpegEncoder::~JpegEncoder()
{
    tjDestroy(m_handle);
}

bool JpegEncoder::encode(const std::uint8_t* pixels, int width, int height, std::size_t pitch, int pixelBytes, bool bgr,
                         int quality, std::vector<std::uint8_t>& jpeg)
{
    if (width <= 0 || height <= 0 || (pixelBytes != 3 && pixelBytes != 4) || quality < 0 || quality > 100)
        return false;
    const int format = pixelBytes == 4 ? (bgr ? TJPF_BGRX : TJPF_RGBX) : (bgr ? TJPF_BGR : TJPF_RGB);
    // Encode into a reused buffer sized for the worst case, so TurboJPEG never
    // reallocates, then hand out exactly the bytes written.
    const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
    if (capacity == static_cast<unsigned long>(-1))
        return false;
    if (m_encoded.size() < capacity)
        m_encoded.resize(capacity);
    unsigned char* out = m_encoded.data();
    unsigned long size = capacity;
    if (tjCompress2(m_handle, pixels, width, static_cast<int>(pitch), height, format, &out, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC) != 0)
        return false;
    jpeg.assign(m_encoded.data(), m_encoded.data() + size);
    return true;
}

bool JpegEncoder::encode(const Bitmap& bitmap, int quality, std::vector<std::uint8_t>& jpeg)
{
    if (bitmap.format() == PixelFormat::pf24bit)
        return encode(bitmap.data(), bitmap.width(), bitmap.height(), bitmap.stride(), 3, true, quality, jpeg);
    if (bitmap.format() != PixelFormat::pf8bit || bitmap.empty())
        return false;
    m_grey.resize(static_cast<std::size_t>(bitmap.width()) * bitmap.height() * 3);
    std::uint8_t* out = m_grey.data();
    for (int y = 0; y < bitmap.height(); ++y)
        for (const std::uint8_t* p = bitmap.row(y); p != bitmap.row(y) + bitmap.width(); ++p, out += 3)
            out[0] = out[1] = out[2] = *p;
    return encode(m_grey.data(), bitmap.width(), bitmap.height(), static_cast<std::size_t>(bitmap.width()) * 3, 3, true,
                  quality, jpeg);
}

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress())
{
    if (!m_handle)
        throw ReadError("Error initialising the JPEG decoder");
}

JpegDecoder::~JpegDecoder()
{
    tjDestroy(m_handle);
}

bool JpegDecoder::readHeader(std::span<const std::uint8_t> jpeg, Header& header)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (jpeg.empty() ||
        tjDecompressHeader3(m_handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0)
        return false;
    header.width = width;
    header.height = height;
    header.channels = colorspace == TJCS_GRAY ? 1 : (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) ? 4 : 3;
    return true;
}

bool JpegDecoder::decode(std::span<const std::uint8_t> jpeg, Bitmap& bitmap, bool forceFormat, int scaleCode)
{
    int channels = bitmap.format() == PixelFormat::pf8bit ? 1 : bitmap.format() == PixelFormat::pf24bit ? 3 : 0;
    if (channels == 0 && !forceFormat)
        return false;
    Header header;
    if (!readHeader(jpeg, header) || (header.channels != 1 && header.channels != 3))
        return false;
    const int width = scaledDimension(header.width, scaleCode);
    const int height = scaledDimension(header.height, scaleCode);
    if (forceFormat)
        channels = header.channels;
    bitmap.reset(width, height, channels == 1 ? PixelFormat::pf8bit : PixelFormat::pf24bit);
    // TurboJPEG picks the largest of its scaling factors that fits the size asked
    // for; the rounded-up reduced size always fits the factor of the scale code.
    // Warnings (corrupt or truncated data) count as failures: such a picture is
    // not what was written.
    return tjDecompress2(m_handle, jpeg.data(), jpeg.size(), bitmap.data(), width, static_cast<int>(bitmap.stride()),
                         height, channels == 1 ? TJPF_GRAY : TJPF_BGR, 0) == 0;
}

bool readWholeFile(const std::string& fileName, std::vector<std::uint8_t>& content)
{
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return false;
    content.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    return static_cast<bool>(file.read(reinterpret_cast<char*>(content.data()), size));
}

bool Save_bitmap_as_jpeg(const Bitmap& bitmap, const std::string& fileName, int quality)
{
    std::vector<std::uint8_t> jpeg;
    try {
        JpegEncoder encoder;
        if (encoder.encode(bitmap, quality, jpeg) && writeFileAtomically(fileName, jpeg))
            return true;
    } catch (const std::exception&) {
        // Every failure ends in the same error below.
    }
    throw WriteError(Jpeg_write_error);
}

bool Load_jpeg_into_bitmap(Bitmap& bitmap, const std::string& fileName, bool forceFormat, int scaleCode)
{
    std::vector<std::uint8_t> jpeg;
    if (!readWholeFile(fileName, jpeg))
        return false;
    JpegDecoder decoder;
    return decoder.decode(jpeg, bitmap, forceFormat, scaleCode);
}

} // namespace pano
