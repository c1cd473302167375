// The one error handler of every use of the codec's own interface (jpeglib.h). The
// codec reports an error by calling error_exit, which must not return: it jumps back
// to the entry point that was running, which sets the jump (setjmp on jump) before it
// calls the codec and keeps no object with a destructor alive across it.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

extern "C" {
#include <jpeglib.h>
}

namespace pano {

// What a warning of the codec (corrupt or truncated data, which it reads past) does.
enum class JpegWarnings {
    // Jumps back as an error does: a decode with warnings is a failure, since such a
    // picture is not what was written.
    Fail,
    // The codec's own way: the first printed on stderr, the work goes on.
    Print,
};

struct JpegErrorHandler {
    jpeg_error_mgr manager;
    std::jmp_buf jump;

    // Installs the handler as the codec's, before the codec is created.
    void attach(j_common_ptr info, JpegWarnings warnings = JpegWarnings::Fail);
    // The codec's reason for the error it jumped back with.
    static std::string reason(j_common_ptr info);
};

} // namespace pano
