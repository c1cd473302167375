// PNG pictures over libpng. libpng reports errors by jumping back to the entry point
// that was running: every entry point sets that jump before calling libpng and keeps
// no object with a destructor alive across it.
#include "png_source.h"

#include "available_memory.h"
#include "errors.h"
#include "page_buffer.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace pano {

struct PngRowReader::State {
    std::FILE* file = nullptr;
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::size_t rowBytes = 0;
    std::uint32_t nextRow = 0;
    int starts = 0;
    // An interlaced picture's even rows, filled by the first six passes.
    bool interlaced = false;
    PageBuffer evenRows;
    bool evenRowsDecoded = false;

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
    if (m_open)
        refuseWhatMemoryCannotHold();
}

PngRowReader::PngRowReader(std::span<const std::uint8_t> bytes, std::size_t memoryLimit)
    : m_state(std::make_unique<State>()), m_memoryLimit(memoryLimit)
{
    m_state->bytes = bytes;
    m_open = begin();
    if (m_open)
        refuseWhatMemoryCannotHold();
}

PngRowReader::~PngRowReader() = default;

// From the start of the file to the first row: header read, transformations set.
bool PngRowReader::begin()
{
    State& state = *m_state;
    ++state.starts;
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
    // libpng's own bounds (a million pixels each way) would refuse pictures the cutter
    // takes; the format's own bound is the cutter's.
    png_set_user_limits(state.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(state.png, state.info);
    m_width = png_get_image_width(state.png, state.info);
    m_height = png_get_image_height(state.png, state.info);
    m_bitDepth = png_get_bit_depth(state.png, state.info);
    m_palette = png_get_color_type(state.png, state.info) == PNG_COLOR_TYPE_PALETTE;
    if (m_bitDepth < 8)
        return true; // refused by the caller; nothing more is read
    state.interlaced = png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE;
    if (m_palette)
        png_set_palette_to_rgb(state.png);
    if (state.interlaced) {
        // Kept as the cutter converts them: libpng's rounding of 16 bits to 8 is the
        // cutter's own, to the nearest value.
        png_set_strip_alpha(state.png);
        if (m_bitDepth == 16)
            png_set_scale_16(state.png);
        png_set_interlace_handling(state.png);
    } else if (m_bitDepth == 16 && std::endian::native == std::endian::little) {
        png_set_swap(state.png);
    }
    png_read_update_info(state.png, state.info);
    m_channels = png_get_channels(state.png, state.info);
    m_bytesPerSample = png_get_bit_depth(state.png, state.info) == 16 ? 2 : 1;
    state.rowBytes = png_get_rowbytes(state.png, state.info);
    return m_width > 0 && m_height > 0;
}

void PngRowReader::refuseWhatMemoryCannotHold() const
{
    const std::size_t evenBytes = m_state->rowBytes * ((std::size_t{m_height} + 1) / 2);
    if (!m_state->interlaced || m_memoryLimit == 0 || evenBytes <= m_memoryLimit)
        return;
    throw Error("Not enough memory to cut this picture: the rows an interlaced PNG keeps decoded take " +
                mebibytes(evenBytes) + " MiB, and " + mebibytes(m_memoryLimit) + " MiB are available");
}

int PngRowReader::starts() const
{
    return m_state->starts;
}

bool PngRowReader::readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch)
{
    State& state = *m_state;
    if (!m_open || m_bitDepth < 8 || first + count > m_height || first + count < first || first != state.nextRow)
        return false;
    if (state.interlaced && state.evenRows.empty())
        state.evenRows = PageBuffer(state.rowBytes * ((std::size_t{m_height} + 1) / 2));
    if (setjmp(png_jmpbuf(state.png))) {
        m_error = state.message;
        m_open = false;
        return false;
    }
    if (!state.interlaced) {
        for (std::uint32_t i = 0; i < count; ++i)
            png_read_row(state.png, rows + pitch * i, nullptr);
        state.nextRow = first + count;
        return true;
    }
    if (!state.evenRowsDecoded) {
        decodeEvenRows();
        state.evenRowsDecoded = true;
    }
    // The last pass: libpng passes over the even rows and gives each odd row whole.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t y = first + i;
        std::uint8_t* row = rows + pitch * i;
        png_read_row(state.png, y % 2 == 1 ? row : nullptr, nullptr);
        if (y % 2 == 0)
            std::memcpy(row, state.evenRows.data() + state.rowBytes * (y / 2), state.rowBytes);
    }
    state.nextRow = first + count;
    return true;
}

void PngRowReader::decodeEvenRows()
{
    State& state = *m_state;
    constexpr int passes = 7; // Adam7's, the one interlace a PNG has
    for (int pass = 0; pass + 1 < passes; ++pass)
        for (std::uint32_t y = 0; y < m_height; ++y)
            png_read_row(state.png, y % 2 == 0 ? state.evenRows.data() + state.rowBytes * (y / 2) : nullptr, nullptr);
}

} // namespace pano
