// The vistrane command line: which panorama to open and, for --render, the view to
// paint into a PNG file.
#pragma once

#include "http_client.h"
#include "tile_store.h"
#include "view_projection.h"
#include "view_steps.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pano {

// How long --render waits for remote tiles unless told otherwise.
inline constexpr int Default_timeout_seconds = 30;

struct ViewCommand {
    enum class Action { Window, Render, Help, Version, Usage } action = Action::Window;
    std::string panorama;               // a path to pano.txt or an http(s) URL; may be empty for the window
    std::string output;                 // the PNG file of --render
    int viewWidth = Default_view_width; // the window's first paint box
    int viewHeight = Default_view_height;
    std::optional<double> scale;   // default: the initial scale for the view's width
    std::optional<double> centreX; // default: the panorama's middle
    std::optional<double> centreY;
    bool refine = false;
    bool annotations = false;       // --annotations: the notes and links beside the panorama drawn over the view
    ViewKind view = ViewKind::Flat; // --view-projection
    // --projection and --horizon: how the panorama named here is seen, in place of its
    // description's; no horizon: the one defaultHorizon gives.
    std::optional<Projection> projection;
    std::optional<std::int32_t> horizon;
    ProxySettings proxy; // --proxy; no host: none
    double timeoutSeconds = Default_timeout_seconds;
    std::size_t cacheMegabytes = TileStore::Default_budget >> 20; // --cache-mb: decoded tiles kept, in MiB
    std::string error;                                            // why the command line is a usage error
};

ViewCommand parseViewCommandLine(const std::vector<std::string>& arguments);

// A panorama given by its URL rather than by the path of its pano.txt.
inline bool isRemotePanorama(const std::string& panorama)
{
    return isHttpUrl(panorama);
}

// The usage text, which --help prints: its defaults are the viewer's.
std::string viewUsage();

} // namespace pano
