// A PNG picture read from the top, row by row, over libpng: memory holds the rows
// asked for and libpng's own row buffers, never the whole picture. An interlaced
// picture is the exception: its first six passes fill every even row before the last
// one gives the odd rows, whole and in order, so its even rows are kept decoded (as
// 8-bit samples without alpha, all the cutter makes of them) and the file is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pano {

class PngRowReader {
public:
    // Reads the header of the file, or of bytes that must outlive the reader. Widths and
    // heights up to 2^31 - 1 are read, as far as the PNG format itself goes.
    // memoryLimit bounds the even rows an interlaced picture keeps (0: no bound): one
    // that needs more raises Error with the sizes, before a row is decoded.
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
    // 1 or 2 (in the machine's byte order). An interlaced picture comes out with 8-bit
    // samples, rounded to the nearest, and without alpha.
    int channels() const { return m_channels; }
    int bytesPerSample() const { return m_bytesPerSample; }

    // Decodes rows first .. first + count - 1 into rows pitch bytes apart. Rows must
    // be asked for in order. False on failure, with libpng's reason in lastError().
    bool readRows(std::uint32_t first, std::uint32_t count, std::uint8_t* rows, std::size_t pitch);
    const std::string& lastError() const { return m_error; }

    // How many times the file has been read from its start: once, whatever the picture.
    int starts() const;

private:
    struct State;
    bool begin();
    void refuseWhatMemoryCannotHold() const;
    // The first six passes of an interlaced picture, into its even rows.
    void decodeEvenRows();

    std::unique_ptr<State> m_state;
    std::size_t m_memoryLimit;
    bool m_open = false;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    int m_bitDepth = 0;
    bool m_palette = false;
    int m_channels = 0;
    int m_bytesPerSample = 1;
    std::string m_error;
};

} // namespace pano
