// Whole pictures written row by row through the codec's own interface, set up as the
// tiles are, for the layouts that hold a level as one JPEG beside its tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pano {

// A JPEG picture written from the top, row by row, through the codec's scanline
// interface, as the tiles are (baseline, 4:2:0): only the codec's own buffers are in
// memory, never the picture. The file is written whole or not at all (FileInParts):
// it takes its name once the last row is in, and a writer destroyed before that
// leaves nothing behind.
class JpegRowWriter {
public:
    // A picture of width x height pixels at quality, for path; temporary files carry run.
    JpegRowWriter(const std::string& path, int width, int height, int quality, std::string_view run);
    ~JpegRowWriter();
    JpegRowWriter(const JpegRowWriter&) = delete;
    JpegRowWriter& operator=(const JpegRowWriter&) = delete;

    // Encodes the next count rows of red, green, blue, pitch bytes apart, and after the
    // last row completes the file. False on failure, with the reason in lastError();
    // every call after a failure fails.
    bool writeRows(const std::uint8_t* rows, int count, std::size_t pitch);
    bool complete() const { return m_complete; }
    const std::string& lastError() const { return m_error; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_failed = false;
    bool m_complete = false;
    std::string m_error;
};

} // namespace pano
