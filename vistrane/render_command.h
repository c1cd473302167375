// The vistrane command line: which panorama to open and, for --render, the view to
// paint into a PNG file.
#pragma once

#include "http_client.h"
#include "view_projection.h"

#include <optional>
#include <string>
#include <vector>

namespace pano {

struct ViewCommand {
    enum class Action { Window, Render, Help, Version, Usage } action = Action::Window;
    std::string panorama; // a path to pano.txt or an http(s) URL; may be empty for the window
    std::string output;   // the PNG file of --render
    int viewWidth = 640;  // the window's first paint box
    int viewHeight = 380;
    std::optional<double> scale;   // default: the initial scale for the view's width
    std::optional<double> centreX; // default: the panorama's middle
    std::optional<double> centreY;
    bool refine = false;
    ViewKind view = ViewKind::Flat; // --view-projection
    ProxySettings proxy;            // --proxy; no host: none
    double timeoutSeconds = 30;
    std::string error; // why the command line is a usage error
};

ViewCommand parseViewCommandLine(const std::vector<std::string>& arguments);

// A panorama given by its URL rather than by the path of its pano.txt.
inline bool isRemotePanorama(const std::string& panorama)
{
    return isHttpUrl(panorama);
}

extern const char* const View_usage;

} // namespace pano
