// The codec's errors and warnings turned into jumps back to the entry point.
#include "error_handler.h"

namespace pano {

namespace {

[[noreturn]] void fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorHandler*>(info->err)->jump, 1);
}

void failOnWarnings(j_common_ptr info, int level)
{
    if (level < 0)
        fail(info);
}

} // namespace

void JpegErrorHandler::attach(j_common_ptr info, JpegWarnings warnings)
{
    info->err = jpeg_std_error(&manager);
    manager.error_exit = fail;
    if (warnings == JpegWarnings::Fail)
        manager.emit_message = failOnWarnings;
}

std::string JpegErrorHandler::reason(j_common_ptr info)
{
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    return message;
}

} // namespace pano
