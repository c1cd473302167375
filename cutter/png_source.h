// A PNG picture read from the top, row by row, over libpng: memory holds the rows
// asked for and libpng's own row buffers, never the whole picture. An interlaced
// picture delivers its rows only once every pass has been decoded, so its rows are
// decoded a window at a time, the file read again from the start for each window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pano {

class PngRowReader {
public:
    // Reads the header of the file, or of bytes that must outlive the reader.
    // memoryLimit bounds the rows an interlaced picture decodes at a time (0: no bound).
    PngRowReader(const std::string& path, std::size_t memoryLimit);
    PngRowReader(std::span<const std::uint8_t> bytes, std::size_t memoryLimit);
    ~PngRowReader();
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    // Whether the header was read; the values below hold only then.
    bool isOpen() const { return m_open; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    int bitDepth() const { return m_bitDepth; } // as stored: 1, 2, 4, 8 or 16
    bool palette() const { return m_palette; }

    // After the header: samples per pixel as rows are delivered (a palette picture
    // comes out as red, green, blue and maybe alpha), 1 to 4, and bytes per sample,
    // 1 or 2 (in the machine's byte order).
    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bitDepth == 16 ? 2 : 1; }

    // Decodes rows first .. first + count - 1 into rows pitch bytes apart. Rows must
    // be asked for in order. False on failure, with libpng's reason in lastError().
    bool readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch);
    const std::string& lastError() const { return m_error; }

private:
    struct State;
    bool begin();
    bool decodeWindow(std::uint32_t first, std::uint32_t count);

    std::unique_ptr<State> m_state;
    std::size_t m_memoryLimit;
    bool m_open = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    int m_bitDepth = 0;
    bool m_palette = false;
    int m_channels = 0;
    std::string m_error;
};

} // namespace pano
