// PNG pictures over libpng. libpng reports errors by jumping back to the entry point
// that was running: every entry point sets that jump before calling libpng and keeps
// no object with a destructor alive across it.
#include "png_source.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

namespace pano {

struct PngRowReader::State {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::size_t rowBytes = 0;
    std::uint32_t nextRow = 0; // of a picture read straight through
    // An interlaced picture's window of decoded rows.
    std::vector<std::uint8_t> window;
    std::uint32_t windowFirst = 0;
    std::uint32_t windowRows = 0;
    std::vector<std::uint8_t> scratch;

    static void read(png_structp png, png_bytep data, png_size_t size)
    {
        auto* self = static_cast<State*>(png_get_io_ptr(png));
        std::size_t got = 0;
        if (self->file)
            got = std::fread(data, 1, size, self->file);
        else if (self->offset < self->bytes.size()) {
            got = std::min(size, self->bytes.size() - self->offset);
            std::memcpy(data, self->bytes.data() + self->offset, got);
            self->offset += got;
        }
        if (got != size)
            png_error(png, "the file ends too early");
    }
    static void fail(png_structp png, png_const_charp text)
    {
        auto* self = static_cast<State*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text ? text : "");
        png_longjmp(png, 1);
    }
    static void warn(png_structp, png_const_charp) {}

    void destroy()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        png = nullptr;
        info = nullptr;
    }
    ~State()
    {
        destroy();
        if (file)
            std::fclose(file);
    }

    char message[256] = {};
    int passes = 1;
};

PngRowReader::PngRowReader(const std::string& path, std::size_t memoryLimit)
    : m_state(std::make_unique<State>()), m_memoryLimit(memoryLimit)
{
    m_state->file = std::fopen(path.c_str(), "rb");
    if (!m_state->file) {
        m_error = "cannot open the file";
        return;
    }
    m_open = begin();
}

PngRowReader::PngRowReader(std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
    : m_state(std::make_unique<State>()), m_memoryLimit(memoryLimit)
{
    m_state->bytes = bytes;
    m_open = begin();
}

PngRowReader::~PngRowReader() = default;

// From the start of the file to the first row: header read, transformations set.
bool PngRowReader::begin()
{
    State& state = *m_state;
    state.destroy();
    if (state.file)
        std::rewind(state.file);
    state.offset = 0;
    state.nextRow = 0;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, State::fail, State::warn);
    if (!state.png) {
        m_error = "libpng cannot start";
        return false;
    }
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        m_error = "libpng cannot start";
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        m_error = state.message;
        return false;
    }
    png_set_read_fn(state.png, &state, State::read);
    png_read_info(state.png, state.info);
    m_width = png_get_image_width(state.png, state.info);
    m_height = png_get_image_height(state.png, state.info);
    m_bitDepth = png_get_bit_depth(state.png, state.info);
    m_palette = png_get_color_type(state.png, state.info) == PNG_COLOR_TYPE_PALETTE;
    if (m_bitDepth < 8)
        return true; // refused by the caller; nothing more is read
    if (m_palette)
        png_set_palette_to_rgb(state.png);
    if (m_bitDepth == 16 && std::endian::native == std::endian::little)
        png_set_swap(state.png);
    state.passes = png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    m_channels = png_get_channels(state.png, state.info);
    state.rowBytes = png_get_rowbytes(state.png, state.info);
    return m_width > 0 && m_height > 0;
}

bool PngRowReader::readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    State& state = *m_state;
    if (!m_open || m_bitDepth < 8 || first + count > m_height || first + count < first)
        return false;
    if (state.passes > 1) {
        if (first < state.windowFirst || first + count > state.windowFirst + state.windowRows) {
            // As many rows as the memory allows, at least those asked for.
            const std::size_t budget = m_memoryLimit ? std::min<std::size_t>(m_memoryLimit / 4, 64 << 20) : 64 << 20;
            const std::uint32_t rowsFit = static_cast<std::uint32_t>(
                std::min<std::size_t>(budget / std::max<std::size_t>(state.rowBytes, 1), m_height));
            if (!decodeWindow(first, std::min(std::max(count, rowsFit), m_height - first)))
                return false;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            std::memcpy(rows + pitch * i, state.window.data() + state.rowBytes * (first + i - state.windowFirst),
                        state.rowBytes);
        return true;
    }
    if (first != state.nextRow)
        return false;
    if (setjmp(png_jmpbuf(state.png))) {
        m_error = state.message;
        m_open = false;
        return false;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        png_read_row(state.png, rows + pitch * i, nullptr);
    state.nextRow = first + count;
    return true;
}

// Decodes the whole interlaced picture once more, keeping rows first .. first + count - 1.
bool PngRowReader::decodeWindow(std::uint32_t first, std::uint32_t count)
{
    State& state = *m_state;
    if (!begin()) {
        m_open = false;
        return false;
    }
    state.window.assign(state.rowBytes * count, 0);
    state.scratch.assign(state.rowBytes, 0);
    state.windowFirst = first;
    state.windowRows = 0;
    if (setjmp(png_jmpbuf(state.png))) {
        m_error = state.message;
        m_open = false;
        return false;
    }
    for (int pass = 0; pass < state.passes; ++pass)
        for (std::uint32_t y = 0; y < m_height; ++y) {
            const bool kept = y >= first && y - first < count;
            png_read_row(state.png, kept ? state.window.data() + state.rowBytes * (y - first) : state.scratch.data(),
                         nullptr);
        }
    state.windowRows = count;
    return true;
}

} // namespace pano
