// Parsing of the carvell command line. Errors are usage errors: the program prints
// them with the usage text and exits with status 2.
#include "command_line.h"

#include "arguments.h"
#include "errors.h"
#include "int_conversion.h"
#include "layout_cut.h"
#include "layouts/layout_unit.h"
#include "outside_text.h"
#include "pano_common.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace pano {

namespace {

// Folds byte by byte. projectionNamed passes both sides of its comparison through it, so neither
// the user's spelling nor the table's has to be in lower case.
std::string lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF: where char is signed, the byte 0xC3 would arrive as -61 instead of 195.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The offered tile sides in pixels, separator between two of them but lastSeparator
// before the last.
std::string offeredSides(const std::string& separator, const std::string& lastSeparator)
{
    std::string text = std::to_string(Offered_tile_sides.front());
    // Starts at the second side, the first being in the text already. Three sides a, b, c with ",
    // " and " or " give "a, b or c"; with two sides lastSeparator alone is used.
    for (std::size_t i = 1; i < Offered_tile_sides.size(); ++i)
        text += (i + 1 < Offered_tile_sides.size() ? separator : lastSeparator) + std::to_string(Offered_tile_sides[i]);
    return text;
}

// Turns a side in pixels into the power of two that the own layout's settings hold. The match is
// exact, without rounding: 256 can match at exponent 8, while 300 matches no exponent and gives
// nullopt.
std::optional<int> tileSizeExponent(const std::string& text)
{
    const auto side = tryStrToInt(text);
    // Testing side in the loop's condition keeps *side from being read when the text was no
    // number; the loop is then skipped and the result is nullopt. The shift binds tighter than ==,
    // so the side is compared with 1 << exponent.
    for (int exponent = Smallest_offered_size_exponent; side && exponent <= Largest_offered_size_exponent; ++exponent)
        if (*side == 1 << exponent)
            return exponent;
    return std::nullopt;
}

// The layouts the command line offers: the table's, the first the default.
std::string offeredLayouts(const std::string& separator, const std::string& lastSeparator)
{
    const auto units = layoutUnits();
    std::string text(units.front().name);
    for (std::size_t i = 1; i < units.size(); ++i)
        text += (i + 1 < units.size() ? separator : lastSeparator) + std::string(units[i].name);
    return text;
}

// The offered layouts that have what the predicate asks, as "a, b and c".
template <class Has>
std::string layoutsThat(Has has)
{
    // The names are gathered before any is joined, because the word in front of a name depends on
    // how many matched, not on its place in the table.
    std::vector<std::string_view> names;
    for (const LayoutUnit& unit : layoutUnits())
        if (has(unit))
            names.push_back(unit.name);
    std::string text;
    // With three names, i = 1 gets ", " since 2 < 3, and i = 2 gets " and ". A single name stands
    // alone, and no match gives an empty string.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 < names.size() ? ", " : " and ") + std::string(names[i]);
    return text;
}

// The position of a name in Projection_names is cast to the enum, so that table must keep the
// order of Projection's values. Reordering one without the other would cut with the wrong
// projection and raise no error here.
std::optional<Projection> projectionNamed(const std::string& text)
{
    for (std::size_t i = 0; i < Projection_names.size(); ++i)
        if (lower(text) == lower(std::string(Projection_names[i])))
            return static_cast<Projection>(i);
    return std::nullopt;
}

} // namespace

// The option lines are written by hand, apart from the branches of parseCutCommandLine, so an
// option added or renamed there has to be changed here too. The numbers and the layout names come
// from the constants and tables that the parser also uses.
std::string cutUsage()
{
    // The values after the text stand in the order of its {} marks, sixteen of each, so a line
    // moved or added needs its value moved or added at the same place. One value, Iiif3's tile
    // side, serves for both iiif and iiif3.
    return filledIn("Usage: carvell                      (opens the cutter window)\n"
                    "       carvell [OPTIONS] SOURCE\n"
                    "Cuts a picture (TIFF, JPEG or PNG; 8 or 16 bits, colour, grey or palette) into a\n"
                    "pyramid of JPEG tiles:\n"
                    "layer00/square0.jpg ... and pano.txt, beside the picture or in --output.\n"
                    "\n"
                    "  -s, --size N          tile side {} (default {});\n"
                    "                        with --layout, 1..{} (default: dz {}, iiif and iiif3 {},\n"
                    "                        zoomify {})\n"
                    "  -q, --quality Q       JPEG quality {}..{} (default {})\n"
                    "  -p, --projection P    planar|cylindrical|spherical, any case (default {})\n"
                    "      --horizon ROW     horizon row of a cylindrical panorama (default {})\n"
                    "  -o, --output DIR      root of the pyramid (default: the directory of SOURCE)\n"
                    "      --layout L        {} (default {}):\n"
                    "                        the program's own layout, or the files the web's\n"
                    "                        viewers read: Deep Zoom (DIR/NAME.dzi and\n"
                    "                        DIR/NAME_files/), IIIF Image API 2.1 or 3.0, level 0\n"
                    "                        (DIR/NAME/info.json, manifest.json and the tiles), or Zoomify\n"
                    "                        (DIR/NAME/ImageProperties.xml and DIR/NAME/TileGroupN/),\n"
                    "                        DIR being --output's\n"
                    "      --name NAME       NAME of --layout's files (default: SOURCE's file name\n"
                    "                        without its extension)\n"
                    "      --overlap N       Deep Zoom's pixels shared by neighbours {}..{} (default {})\n"
                    "      --base-url URL    IIIF's, required: where NAME/info.json will be served from,\n"
                    "                        without /NAME (http:// or https://)\n"
                    "      --web             also index.html and vistrane.js beside pano.txt: the folder\n"
                    "                        shows the panorama in a browser from any static web server\n"
                    "      --quiet           no progress display\n"
                    "  -h, --help            this text\n"
                    "      --version         the program's version\n"
                    "\n"
                    "Ctrl-C stops the cut as the window's Stop button does: no more tiles are written,\n"
                    "and pano.txt (or --layout's descriptors) is still completed. A second Ctrl-C ends\n"
                    "the program at once.\n"
                    "Exit status: 0 complete, 1 failed, 2 usage error, 3 stopped by the user.\n",
                    {offeredSides("|", "|"), std::to_string(1 << Default_size_exponent), std::to_string(Largest_layout_tile_side),
                     std::to_string(defaultLayoutSettings(LayoutKind::DeepZoom).tileSide),
                     std::to_string(defaultLayoutSettings(LayoutKind::Iiif3).tileSide),
                     std::to_string(defaultLayoutSettings(LayoutKind::Zoomify).tileSide), std::to_string(Lowest_quality),
                     std::to_string(Highest_quality), std::to_string(Default_quality),
                     lower(std::string(Projection_names[Default_projection])), std::to_string(Default_horizon), offeredLayouts("|", "|"),
                     std::string(layoutUnits().front().name), "0", std::to_string(Largest_layout_overlap),
                     std::to_string(defaultLayoutSettings(LayoutKind::DeepZoom).overlap)});
}

// Works in two stages: the loop judges each option by itself, then the checks after it judge the
// options against each other, so that their order on the command line does not matter. The first
// failure ends the parsing. The arguments come without the program's name.
CutCommand parseCutCommandLine(const std::vector<std::string>& arguments)
{
    CutCommand command;
    // Returns a copy of the command with the action and the reason set. Settings read before the
    // failure stay in it, so a caller must look at the action before using them.
    auto fail = [&](std::string why) {
        command.action = CutCommand::Action::Usage;
        command.error = std::move(why);
        return command;
    };

    // Asked before any option is judged, so a request for help or the version needs neither a
    // picture nor valid settings.
    switch (requestedInfo(arguments)) {
    case InfoRequest::Help: command.action = CutCommand::Action::Help; return command;
    case InfoRequest::Version: command.action = CutCommand::Action::Version; return command;
    case InfoRequest::None: break;
    }

    // Every source is kept, not just the last, so that a second picture can be refused after the
    // loop instead of silently replacing the first.
    std::vector<std::string> sources;
    // When the option is repeated the last text wins, and the earlier ones are not judged at all.
    std::optional<std::string> size; // judged once the layout is known
    // A flag of its own is needed because 0 is a valid overlap: the number alone could not tell
    // --overlap 0 from no --overlap.
    bool overlapGiven = false;
    ArgumentReader reader(arguments);
    while (reader.next()) {
        const std::string& option = reader.name();
        // Gives an empty optional when the option has no value; each branch that calls this turns
        // that into its own usage error.
        auto value = [&] { return reader.value(); };
        if (option == "--quiet") {
            command.quiet = true;
        } else if (option == "--web") {
            command.settings.webPage = true;
        } else if (option == "-s" || option == "--size") {
            const auto text = value();
            if (!text)
                return fail("the tile size must be " + offeredSides(", ", " or "));
            size = *text;
        } else if (option == "--layout") {
            const auto text = value();
            // A missing value and an unknown name both end as a null pointer, so one message
            // covers the two.
            const LayoutUnit* layout = text ? layoutUnitNamed(*text) : nullptr;
            if (!layout)
                return fail("the layout must be " + offeredLayouts(", ", " or "));
            command.settings.layout = layout->kind;
        } else if (option == "--name") {
            const auto text = value();
            // An empty name is refused here because further down an empty settings.name means that
            // --name was not given.
            if (!text || text->empty())
                return fail("--name needs a name");
            command.settings.name = *text;
        } else if (option == "--base-url") {
            const auto text = value();
            // Refused when empty for the same reason: the checks after the loop read an empty
            // baseUrl as no --base-url.
            if (!text || text->empty())
                return fail("--base-url needs a URL");
            command.settings.baseUrl = *text;
        } else if (option == "--overlap") {
            const auto text = value();
            const auto overlap = text ? tryStrToInt(*text) : std::nullopt;
            if (!overlap || *overlap < 0 || *overlap > Largest_layout_overlap)
                return fail("the overlap must be a number from 0 to " + std::to_string(Largest_layout_overlap));
            command.settings.overlap = *overlap;
            overlapGiven = true;
        } else if (option == "-q" || option == "--quality") {
            const auto text = value();
            const auto quality = text ? tryStrToInt(*text) : std::nullopt;
            if (!quality || *quality < Lowest_quality || *quality > Highest_quality)
                return fail("the JPEG quality must be a number from " + std::to_string(Lowest_quality) + " to " +
                            std::to_string(Highest_quality));
            command.settings.quality = *quality;
        } else if (option == "-p" || option == "--projection") {
            const auto text = value();
            const auto projection = text ? projectionNamed(*text) : std::nullopt;
            if (!projection)
                return fail("the projection must be planar, cylindrical or spherical");
            command.settings.projection = *projection;
        } else if (option == "--horizon") {
            const auto text = value();
            const auto horizon = text ? tryStrToInt(*text) : std::nullopt;
            // Negative rows pass, as nothing but a failed conversion is refused. The row is not
            // compared with the picture's height, since the picture is not opened during parsing.
            if (!horizon)
                return fail("the horizon must be a signed 32-bit integer");
            command.settings.horizon = *horizon;
        } else if (option == "-o" || option == "--output") {
            const auto text = value();
            if (!text || text->empty())
                return fail("--output needs a directory");
            command.outputRoot = *text;
            // Both "out" and "out/" become "out/", so a root given here ends in a slash however it
            // was typed.
            if (!command.outputRoot.ends_with('/'))
                command.outputRoot += '/';
        } else if (reader.isOption()) {
            // Reached after all the known names have been compared, so whatever still looks like
            // an option is unknown. The text is escaped because the message goes to the terminal.
            return fail("unknown option " + escapeOutsideText(reader.argument()));
        } else {
            sources.push_back(reader.argument());
        }
    }
    // Looked up after the loop, when the layout is final: --size before --layout is judged just as
    // it is after it.
    const LayoutUnit& unit = layoutUnit(command.settings.layout);
    const bool own = unit.panoTxt;
    // The own layout stores the side as an exponent in sizeExponent, the others as pixels in
    // tileSide. Without --size neither field is touched, and the defaults hold.
    if (size && own) {
        const auto exponent = tileSizeExponent(*size);
        if (!exponent)
            return fail("the tile size must be " + offeredSides(", ", " or "));
        command.settings.sizeExponent = *exponent;
    } else if (size) {
        const auto side = tryStrToInt(*size);
        if (!side || *side < 1 || *side > Largest_layout_tile_side)
            return fail("the tile size must be a number from 1 to " + std::to_string(Largest_layout_tile_side) +
                        " with --layout " + std::string(unit.name));
        command.settings.tileSide = *side;
    }
    if (overlapGiven && !unit.takesOverlap)
        return fail("--overlap is for --layout " + layoutsThat([](const LayoutUnit& u) { return u.takesOverlap; }) +
                    " only");
    // The overlap is compared with the side that will really be used, each being either the given
    // value or the layout's default. Thus --size alone can fail here, if it is not larger than the
    // default overlap.
    if (unit.takesOverlap) {
        const LayoutSettings chosen = [&] {
            LayoutSettings layout = unit.defaults;
            // Zero means that no --size was given; a given side cannot be zero, as values below 1
            // were refused above.
            if (command.settings.tileSide)
                layout.tileSide = command.settings.tileSide;
            if (overlapGiven)
                layout.overlap = command.settings.overlap;
            return layout;
        }();
        // Equality is refused too: a side of 1 leaves room for an overlap of 0 and no other.
        if (chosen.overlap >= chosen.tileSide)
            return fail("the overlap (" + std::to_string(chosen.overlap) + ") must be less than the tile size (" +
                        std::to_string(chosen.tileSide) + ")");
    }
    if (own && !command.settings.name.empty())
        return fail("--name is for --layout " + layoutsThat([](const LayoutUnit& u) { return !u.panoTxt; }) +
                    " only: the own layout's files take no name");
    if (unit.takesBaseUrl && command.settings.baseUrl.empty())
        return fail("--layout " + std::string(unit.name) +
                    " needs --base-url, where NAME/info.json will be served from");
    if (!unit.takesBaseUrl && !command.settings.baseUrl.empty())
        return fail("--base-url is for --layout " + layoutsThat([](const LayoutUnit& u) { return u.takesBaseUrl; }) +
                    " only");
    if (!own && command.settings.webPage)
        return fail("--web shows the own layout only: it cannot go with --layout " + std::string(unit.name));
    // Comes after the checks of the options, so a wrong combination is reported before a missing
    // picture.
    if (sources.size() != 1)
        return fail(sources.empty() ? "no source picture given" : "only one source picture can be cut at a time");
    command.settings.source = sources.front();
    if (!own) {
        // The base URL and then the name are judged by the layout's own rules, on a
        // picture of a pixel, before any file is written.
        const LayoutSettings chosen = layoutSettingsOf(command.settings);
        // The layout is built for its constructor's checks alone and dropped at once. The name "x"
        // stands in for the real one, so that a bad base URL is not blamed on the name.
        try {
            Layout(command.settings.layout, 1, 1, "x", chosen);
        } catch (const Error& error) {
            return fail(error.what());
        }
        // The same settings have just passed with "x", so an error here comes from the name. That
        // is what allows the message below to point at it.
        try {
            Layout(command.settings.layout, 1, 1, layoutNameOf(command.settings), chosen);
        } catch (const Error& error) {
            // The hint is added when the name was derived from the source, as the user may not
            // know where it came from. Someone who gave --name gets the plain error.
            return fail(std::string(error.what()) + (command.settings.name.empty()
                                                         ? ", the source's file name: give the cut one with --name"
                                                         : ""));
        }
    }
    // Set last, so a command with this action has passed every check above.
    command.action = CutCommand::Action::Cut;
    return command;
}

} // namespace pano
