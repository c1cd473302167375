// Whether a program may show its window: both programs ask before they start Qt's
// widgets, which abort the program, leaving a core, when they find no display.
#pragma once

namespace pano {

// True when the environment names a display to connect to (DISPLAY, WAYLAND_DISPLAY)
// or a platform of Qt's own choosing (QT_QPA_PLATFORM, such as offscreen). False over
// an ssh session without forwarding or in a CI job, where a window cannot start.
bool displayAvailable();

} // namespace pano
