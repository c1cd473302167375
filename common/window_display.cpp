// The environment a window needs.
#include "window_display.h"

#include <cstdlib>
#include <initializer_list>

namespace pano {

// Takes the first of three environment variables that is set and not empty as enough; no
// connection is tried.
bool displayAvailable()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

} // namespace pano
