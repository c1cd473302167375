// The row writer over the codec's scanline interface, into a file that takes its name
// with the last row.
#include "row_writer.h"

#include "error_handler.h"
#include "file_io.h"
#include "tile_settings.h"

#include <csetjmp>
#include <cstdio>
#include <optional>

extern "C" {
#include <jpeglib.h>
}

namespace pano {

// Errors jump back to the entry point that was running; the codec's warnings are its
// own to print, and the picture goes on.
struct JpegRowWriter::State {
    jpeg_compress_struct info{};
    JpegErrorHandler errors{};
    std::optional<FileInParts> file;
    bool created = false;
    int quality = 0;

    ~State()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

JpegRowWriter::JpegRowWriter(const std::string& path, int width, int height, int quality, std::string_view run)
    : m_state(std::make_unique<State>())
{
    State& state = *m_state;
    state.file.emplace(path, run);
    if (!state.file->file()) {
        m_failed = true;
        m_error = "cannot make a temporary file beside " + path;
        return;
    }
    jpeg_compress_struct& info = state.info;
    state.errors.attach(reinterpret_cast<j_common_ptr>(&info), JpegWarnings::Print);
    if (setjmp(state.errors.jump)) {
        m_failed = true;
        m_error = JpegErrorHandler::reason(reinterpret_cast<j_common_ptr>(&info));
        return;
    }
    jpeg_create_compress(&info);
    state.created = true;
    // As the tiles are set up, so that the picture is the one its tiles make.
    setUpFileAsTiles(info, state.file->file(), width, height, quality);
    jpeg_start_compress(&info, TRUE);
}

JpegRowWriter::~JpegRowWriter() = default;

bool JpegRowWriter::writeRows(const std::uint8_t* rows, int count, std::size_t pitch)
{
    if (m_failed || m_complete)
        return false;
    State& state = *m_state;
    jpeg_compress_struct& info = state.info;
    if (setjmp(state.errors.jump)) {
        m_failed = true;
        m_error = JpegErrorHandler::reason(reinterpret_cast<j_common_ptr>(&info));
        return false;
    }
    for (int done = 0; done < count; ++done) {
        if (info.next_scanline >= info.image_height) {
            m_failed = true;
            m_error = "no row " + std::to_string(info.next_scanline) + " in the picture";
            return false;
        }
        JSAMPROW row = const_cast<std::uint8_t*>(rows + pitch * static_cast<std::size_t>(done));
        jpeg_write_scanlines(&info, &row, 1);
    }
    if (info.next_scanline == info.image_height) {
        jpeg_finish_compress(&info);
        if (!state.file->commit()) {
            m_failed = true;
            m_error = "cannot write the file";
            return false;
        }
        m_complete = true;
    }
    return true;
}

} // namespace pano
