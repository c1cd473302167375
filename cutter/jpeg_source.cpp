// The JPEG reader over the codec's scanline interface, from a file or from bytes in
// memory, within a bound on the codec's own allocations.
#include "jpeg_source.h"

#include "jpeg/error_handler.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace pano {

// Errors jump back to the entry point that was running, and warnings (corrupt or
// truncated data) the same way.
struct JpegRowReader::State {
    jpeg_decompress_struct info{};
    JpegErrorHandler errors{};
    std::FILE* file = nullptr;
    // Set once jpeg_create_decompress has returned, so the destructor destroys only a decompressor
    // that was set up.
    bool created = false;

    ~State()
    {
        if (created)
            jpeg_destroy_decompress(&info);
        if (file)
            std::fclose(file);
    }
};

JpegRowReader::JpegRowReader(const std::string& path, std::size_t memoryLimit) : m_state(std::make_unique<State>())
{
    m_state->file = std::fopen(path.c_str(), "rb");
    if (!m_state->file) {
        m_error = "cannot open the file";
        return;
    }
    // When the file cannot be opened this is not reached: m_open stays false, and readRows then
    // refuses without touching m_error.
    m_open = start(m_state->file, {}, memoryLimit);
}

JpegRowReader::JpegRowReader(std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
    : m_state(std::make_unique<State>())
{
    m_open = start(nullptr, bytes, memoryLimit);
}

JpegRowReader::~JpegRowReader() = default;

bool JpegRowReader::start(void* input, std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
{
    State& state = *m_state;
    jpeg_decompress_struct& info = state.info;
    // Attached before the decompressor is created, as jpeg_create_decompress can itself raise an
    // error.
    state.errors.attach(reinterpret_cast<j_common_ptr>(&info), JpegWarnings::Fail);
    if (setjmp(state.errors.jump)) {
        m_error = JpegErrorHandler::reason(reinterpret_cast<j_common_ptr>(&info));
        return false;
    }
    jpeg_create_decompress(&info);
    state.created = true;
    // After the creation, which sets up info.mem. The codec's field is a long, hence the clamp; 0
    // leaves the codec's own default.
    if (memoryLimit > 0)
        info.mem->max_memory_to_use = static_cast<long>(std::min<std::size_t>(memoryLimit, LONG_MAX));
    if (input)
        jpeg_stdio_src(&info, static_cast<std::FILE*>(input));
    else
        jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    m_width = static_cast<int>(info.image_width);
    m_height = static_cast<int>(info.image_height);
    m_fourComponents =
        info.num_components == 4 || info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    return m_width > 0 && m_height > 0;
}

bool JpegRowReader::readRows(std::uint8_t* rows, int count, std::size_t pitch)
{
    if (!m_open || m_fourComponents)
        return false;
    State& state = *m_state;
    jpeg_decompress_struct& info = state.info;
    // Set again here: the jump point of start() died when that call returned. After a failure
    // m_open is false, so later calls fail at once and keep the first reason.
    if (setjmp(state.errors.jump)) {
        m_error = JpegErrorHandler::reason(reinterpret_cast<j_common_ptr>(&info));
        m_open = false;
        return false;
    }
    // Put off to the first rows asked for, so opening a picture for its size alone costs no
    // decoding buffers. Grey pictures are spread to three channels by the codec's conversion.
    if (!m_started) {
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        m_started = true;
    }
    for (int done = 0; done < count;) {
        JSAMPROW row = rows + pitch * static_cast<std::size_t>(done);
        // The codec's output_scanline carries the position from call to call. With a height of 100
        // and 64 rows read, asking for 64 more fills rows 64 to 99, then fails with "no row 100",
        // those 36 rows already in the caller's buffer.
        if (info.output_scanline >= info.output_height || jpeg_read_scanlines(&info, &row, 1) != 1) {
            m_error = "no row " + std::to_string(info.output_scanline) + " in the picture";
            m_open = false;
            return false;
        }
        ++done;
    }
    return true;
}

} // namespace pano
