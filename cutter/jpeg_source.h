// The cutter's reader of JPEG source pictures, row by row through the codec's own
// interface, beside its TIFF and PNG readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pano {

// A JPEG picture read from the top, row by row, through the codec's scanline
// interface: only the codec's own buffers and the caller's rows are in memory, never
// the whole picture (a progressive picture's coefficients excepted, which the codec
// keeps whole, within memoryLimit). Warnings count as failures, as in every decode.
class JpegRowReader {
public:
    // Reads the header of the file, or of bytes that must outlive the reader.
    // memoryLimit bounds the codec's own allocations (0: no bound).
    JpegRowReader(const std::string& path, std::size_t memoryLimit);
    JpegRowReader(std::span<const std::uint8_t> bytes, std::size_t memoryLimit);
    ~JpegRowReader();
    JpegRowReader(const JpegRowReader&) = delete;
    JpegRowReader& operator=(const JpegRowReader&) = delete;

    // Whether the header was read; the values below hold only then.
    bool isOpen() const { return m_open; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Four-component pictures (CMYK, YCCK): no colour conversion of the codec makes
    // red, green and blue of them.
    bool fourComponents() const { return m_fourComponents; }

    // Decodes the next count rows as red, green, blue, rows pitch bytes apart. False
    // on failure, with the codec's reason in lastError().
    bool readRows(std::uint8_t* rows, int count, std::size_t pitch);
    const std::string& lastError() const { return m_error; }

private:
    struct State;
    bool start(void* input, std::span<const std::uint8_t> bytes, std::size_t memoryLimit);

    std::unique_ptr<State> m_state;
    bool m_open = false;
    bool m_started = false;
    int m_width = 0;
    int m_height = 0;
    bool m_fourComponents = false;
    std::string m_error;
};

} // namespace pano
