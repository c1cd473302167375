// Parsing of the vistrane command line.
#include "render_command.h"

#include "arguments.h"
#include "outside_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pano {

namespace {

// The frame size of the first view, "640x380".
std::string defaultView()
{
    return std::to_string(Default_view_width) + "x" + std::to_string(Default_view_height);
}

// 1 TiB: far beyond any machine's memory, and well within a size_t of bytes.
constexpr int Most_cache_megabytes = 1 << 20;

// Reads the whole text as one finite number, or gives nothing. It takes whatever strtod does, so
// "1e3" is 1000 and a minus sign passes; the callers set their own ranges.
std::optional<double> number(const std::string& text)
{
    // Both cases would slip past the check of end below: strtod skips leading blanks, and for an
    // empty text it converts nothing and leaves end on the terminator, which would read as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // With "12px" end stops at the p, and with "abc" it never leaves the a. The second test
    // refuses "inf" and "nan", which strtod accepts, and "1e999", which overflows to infinity.
    if (*end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> dimension(const std::string& text)
{
    const auto value = number(text);
    // The range is tested before the cast below, so the conversion to int cannot overflow. "1e3"
    // passes as 1000, "640.5" does not.
    if (!value || *value < 1 || *value > 32768 || *value != std::floor(*value))
        return std::nullopt;
    return static_cast<int>(*value);
}

// A TCP port: 1 to 65535 in plain decimal digits, as a proxy's address writes it.
std::optional<int> portNumber(const std::string& text)
{
    // One to five digits keep std::stoi from throwing: there is always something to convert, and
    // 99999 at most fits an int. Signs, exponents and blanks, some of which number() lets through,
    // are refused here.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    const int port = std::stoi(text);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// A projection by its name on a command line: "planar", "cylindrical", "spherical".
std::optional<Projection> projectionNamed(const std::string& name)
{
    // The index of a name is cast to the enumerator, so Projection_names must stay in the order of
    // Projection's values. Only the table's name is lowered, so "Planar" typed with a capital
    // matches nothing.
    for (std::size_t i = 0; i < Projection_names.size(); ++i) {
        std::string lower(Projection_names[i]);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == lower)
            return static_cast<Projection>(i);
    }
    return std::nullopt;
}

} // namespace

std::string viewUsage()
{
    // The three {} below stand in the order of the list at the end: frame size, timeout, cache
    // size. An option with a filled-in default needs its value at the same place in that list. The
    // shift by 20 turns the budget's bytes into MiB.
    return filledIn(
        "Usage: vistrane [PANO [--centre X,Y] [--scale S]]\n"
        "       vistrane --render OUT.png [OPTIONS] PANO\n"
        "Shows a tiled panorama; PANO is the path or the http:// or https:// URL of its pano.txt,\n"
        "or of a IIIF image service's info.json, a Deep Zoom .dzi or a Zoomify ImageProperties.xml.\n"
        "The window opens at the view --centre and --scale give (Display > Copy view writes them).\n"
        "With --render, writes the view the window would show as a PNG file instead.\n"
        "\n"
        "  --view WxH          frame size (default {})\n"
        "  --scale S           layer-0 pixels per screen pixel (default: the whole height across the width)\n"
        "  --centre X,Y        view centre in layer-0 pixels (default: the panorama's middle)\n"
        "  --refine            bilinear sampling (default nearest)\n"
        "  --annotations       draw the notes and links of the annotations.json beside PANO\n"
        "  --view-projection flat|stereographic|fisheye|pannini\n"
        "                      how the view bends a spherical panorama (default flat), also\n"
        "                      for the window\n"
        "  --projection planar|cylindrical|spherical\n"
        "                      how the panorama is seen, in place of its description's\n"
        "                      (default: the description's, planar where it tells none)\n"
        "  --horizon ROW       the horizon's row of a cylinder, with --projection cylindrical\n"
        "                      or spherical (default: the description's, else the middle row)\n"
        "  --proxy HOST:PORT   fetch the description and every tile through this HTTP proxy\n"
        "  --timeout SEC       how long to wait for each remote file, a tile's retries included (default {})\n"
        "  --cache-mb N        MiB of decoded tiles to keep, window and --render alike (default {})\n"
        "  -h, --help, --version\n"
        "\n"
        "Exit status of --render: 0 written (tiles that could not be had are painted from\n"
        "coarser layers, and counted on stderr); 1 the panorama could not be opened or the\n"
        "frame failed; 2 usage error.\n",
        {defaultView(), std::to_string(Default_timeout_seconds), std::to_string(TileStore::Default_budget >> 20)});
}

// Options are read in one pass, a repeated one replacing its earlier value, and the checks that
// involve several of them wait until the loop is over. The first problem found ends the parse with
// Action::Usage and its reason; the other fields then hold whatever was read so far, so look at
// action first.
ViewCommand parseViewCommandLine(const std::vector<std::string>& arguments)
{
    ViewCommand command;
    // Replaces an action already set, so a bad option after --render still gives Usage. It returns
    // a copy of command for the caller to return at once.
    auto fail = [&](std::string why) {
        command.action = ViewCommand::Action::Usage;
        command.error = std::move(why);
        return command;
    };
    // Settled before any option is read, so a request for help or the version is answered even
    // when another option's value is wrong.
    switch (requestedInfo(arguments)) {
    case InfoRequest::Help: command.action = ViewCommand::Action::Help; return command;
    case InfoRequest::Version: command.action = ViewCommand::Action::Version; return command;
    case InfoRequest::None: break;
    }

    std::vector<std::string> panoramas;
    ArgumentReader reader(arguments);
    while (reader.next()) {
        const std::string& option = reader.name();
        // Called only in the branches of options that take a value; --refine and --annotations
        // leave the next argument alone.
        auto value = [&] { return reader.value(); };
        if (option == "--render") {
            const auto file = value();
            if (!file || file->empty())
                return fail("--render needs the name of the PNG file to write");
            command.action = ViewCommand::Action::Render;
            command.output = *file;
        } else if (option == "--view") {
            // A missing value becomes an empty text, which has no x and so gets the same message
            // as a malformed one.
            const auto text = value().value_or("");
            // "640x380" splits at index 3 into "640" and "380". In "640x380x2" the height would be
            // "380x2", which number() refuses for its tail.
            const auto x = text.find_first_of("xX");
            const auto width = x == std::string::npos ? std::nullopt : dimension(text.substr(0, x));
            const auto height = x == std::string::npos ? std::nullopt : dimension(text.substr(x + 1));
            if (!width || !height)
                return fail("--view takes a frame size such as " + defaultView());
            command.viewWidth = *width;
            command.viewHeight = *height;
        } else if (option == "--scale") {
            const auto scale = number(value().value_or(""));
            if (!scale || *scale <= 0)
                return fail("--scale takes a number greater than 0");
            command.scale = scale;
        } else if (option == "--centre" || option == "--center") {
            const auto text = value().value_or("");
            const auto comma = text.find(',');
            // Negative positions pass, and nothing is compared with the panorama's size, which is
            // not known yet. "2000, 500" is refused, as number() takes no leading blank.
            const auto x = comma == std::string::npos ? std::nullopt : number(text.substr(0, comma));
            const auto y = comma == std::string::npos ? std::nullopt : number(text.substr(comma + 1));
            if (!x || !y)
                return fail("--centre takes a position such as 2000,500");
            command.centreX = x;
            command.centreY = y;
        } else if (option == "--refine") {
            command.refine = true;
        } else if (option == "--annotations") {
            command.annotations = true;
        } else if (option == "--view-projection") {
            const auto view = viewKindNamed(value().value_or(""));
            if (!view)
                return fail("--view-projection takes flat, stereographic, fisheye or pannini");
            command.view = *view;
        } else if (option == "--projection") {
            const auto projection = projectionNamed(value().value_or(""));
            if (!projection)
                return fail("--projection takes planar, cylindrical or spherical");
            command.projection = projection;
        } else if (option == "--horizon") {
            const auto row = number(value().value_or(""));
            if (!row || *row < 0 || *row > std::numeric_limits<std::int32_t>::max() || *row != std::floor(*row))
                return fail("--horizon takes a row number, a whole number from 0");
            command.horizon = static_cast<std::int32_t>(*row);
        } else if (option == "--proxy") {
            const auto text = value().value_or("");
            // The last colon parts host from port, so a host that has colons itself, such as
            // "[::1]" in "[::1]:8080", stays whole.
            const auto colon = text.rfind(':');
            const auto port = colon == std::string::npos ? std::nullopt : portNumber(text.substr(colon + 1));
            // An empty host would mean no proxy at all, so ":8080" is an error rather than a
            // silent direct connection. A text without a colon has no port and fails on the second
            // test.
            if (colon == 0 || !port)
                return fail("--proxy takes HOST:PORT");
            // The port is kept as the text typed; portNumber() only vouches for its range.
            command.proxy = {text.substr(0, colon), text.substr(colon + 1)};
        } else if (option == "--timeout") {
            const auto seconds = number(value().value_or(""));
            if (!seconds || *seconds < 0)
                return fail("--timeout takes a number of seconds");
            command.timeoutSeconds = *seconds;
        } else if (option == "--cache-mb") {
            const auto megabytes = number(value().value_or(""));
            if (!megabytes || *megabytes < 1 || *megabytes > Most_cache_megabytes ||
                *megabytes != std::floor(*megabytes))
                return fail("--cache-mb takes a whole number of MiB from 1 to " + std::to_string(Most_cache_megabytes));
            command.cacheMegabytes = static_cast<std::size_t>(*megabytes);
        } else if (reader.isOption()) {
            // The argument may hold control bytes, which must not reach a terminal through the
            // message.
            return fail("unknown option " + escapeOutsideText(reader.argument()));
        } else {
            panoramas.push_back(reader.argument());
        }
    }
    // Checked here so that --horizon may come before --projection. Without --projection the value
    // counts as planar, so --horizon alone is refused whatever the description says. Row 0 counts
    // as given, since the optional is tested and not its value.
    if (command.horizon && command.projection.value_or(Planar) == Planar)
        return fail("--horizon needs --projection cylindrical or spherical");
    if (panoramas.size() > 1)
        return fail("only one panorama can be shown at a time");
    if (!panoramas.empty())
        command.panorama = panoramas.front();
    // The window may open without a panorama, a render may not. An empty argument counts as none.
    if (command.action == ViewCommand::Action::Render && command.panorama.empty())
        return fail("--render needs a panorama");
    return command;
}

} // namespace pano
