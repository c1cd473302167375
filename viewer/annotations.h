// Notes and links on a panorama, kept in annotations.json beside pano.txt (or beside
// info.json): a W3C Web Annotation AnnotationPage whose items are Annotations.
//
//   { "@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage",
//     "items": [ { "id": "#1", "type": "Annotation", "motivation": "commenting",
//                  "body": { "type": "TextualBody", "value": "...", "format": "text/plain" },
//                  "target": { "source": "pano.txt",
//                              "selector": { "type": "FragmentSelector",
//                                            "conformsTo": "http://www.w3.org/TR/media-frags/",
//                                            "value": "xywh=X,Y,W,H" },
//                              "pano:direction": { "yaw": deg, "pitch": deg } },
//                  "pano:view": { "centre": [x, y], "scale": s } } ] }
//
// The selector's pixels are layer 0's, W = H = 0 for a point. A note ("commenting")
// has a TextualBody of plain text: it is shown as it is, never interpreted as HTML or
// anything else. A link ("linking") has a body { "id": URL }; a URL ending in pano.txt,
// info.json, .dzi or ImageProperties.xml is another panorama (a step of a tour), to be
// opened at pano:view's centre and scale when it has one. pano:direction, the
// direction of the area's centre (annotationDirection, to a millionth of a degree), is
// written for other readers' convenience and never read back: the pixels are the truth.
//
// Members this reader does not know, at any level of the page and of an annotation,
// are kept in their order when the page is written again.
#pragma once

#include "http_client.h"
#include "json.h"
#include "pano_common.h"
#include "view_markers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pano {

// The bounds of what is read.
// twin: web/src/annotations.js:LargestAnnotationPage, web/src/annotations.js:MostAnnotations and web/src/annotations.js:LongestAnnotationText
inline constexpr std::size_t Largest_annotation_page = std::size_t{1} << 20;
inline constexpr std::size_t Most_annotations = 10000;
inline constexpr std::size_t Longest_annotation_text = 4096; // UTF-8 bytes, of a note and of a URL

// Where a linked panorama opens (or, on a note, where to look from): its layer-0 position at the window's centre, and its
// layer-0 pixels per screen pixel.
struct AnnotationView {
    double centreX = 0;
    double centreY = 0;
    double scale = 1;

    bool operator==(const AnnotationView&) const = default;
};

struct Annotation {
    enum class Kind { Note, Link };

    // As read; empty for a new one, which is written with a fresh id (newAnnotationId).
    std::string id;
    Kind kind = Kind::Note;
    // The area in layer-0 pixels; w = h = 0 for a point.
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::string text; // a note's plain text
    std::string url;  // a link's URL as written: absolute http(s), or relative
    bool linksPanorama = false;
    std::optional<AnnotationView> view;
    // The annotation's object as read, whose members this reader does not know are
    // written back in their places; an empty object for a new annotation.
    Json source = Json::object();

    bool operator==(const Annotation&) const = default;
};

struct AnnotationPage {
    std::vector<Annotation> items;
    // The page's object as read (its items left out), kept as the annotations' are.
    Json source = Json::object();
    // The target's source written for a new annotation: the descriptor's file name.
    std::string panoramaFile = "pano.txt";
};

// A link's direction from the panorama's centre of view, in degrees: yaw from -180
// (the left edge) to 180, pitch from -90 (down) to 90 (up).
struct AnnotationDirection {
    double yaw = 0;
    double pitch = 0;
};

// The direction of the layer-0 position (x, y) of a panorama of width x height: for a
// sphere yaw = x / width * 360 - 180 and pitch = 90 - y / height * 180; for a cylinder
// the same yaw and pitch = atan((horizon - y) / r) where r = width / 2 pi is the
// cylinder's radius in pixels (the row of the horizon is level). None for a plane.
std::optional<AnnotationDirection> annotationDirection(Projection projection, std::int64_t width, std::int64_t height,
                                                       std::int32_t horizon, double x, double y);

// Whether the URL names a panorama: it ends (before its query or fragment) in pano.txt,
// info.json, .dzi or ImageProperties.xml.
bool linksPanorama(std::string_view url);

// Refuses (an Error with the reason) a link that is neither an absolute http:// or
// https:// URL nor a relative one (javascript:, file:, data: and every other scheme
// refused), longer than Longest_annotation_text, or holding a blank or a control
// character (a browser would drop those before a scheme). In a
// page read from disk (remote false) a web page's link must be absolute: a relative one
// would open a file of the disk in the browser. A panorama may be linked relatively
// from both.
void checkAnnotationLink(std::string_view url, bool panorama, bool remote);

// The link's address: link itself when absolute, else link resolved against the page's
// address pageUrl (a URL or a file path) as a browser resolves it, '.' and '..'
// segments removed from a URL's path.
std::string resolveLink(std::string_view pageUrl, std::string_view link);

// Reads annotations.json (remote: it came from a server). Refused, with the reason: more
// than Largest_annotation_page bytes, text that is not UTF-8 or not JSON (nesting
// deeper than 64 included), anything but an AnnotationPage, more than Most_annotations
// items, an item that is not an Annotation commenting or linking as above, a note's
// text longer than Longest_annotation_text bytes or not text/plain, a link refused by
// checkAnnotationLink, a selector other than xywh=[pixel:]X,Y,W,H of whole numbers
// (percent: refused), two annotations of the same id. Whether the areas lie within the
// panorama is checkAnnotations'.
AnnotationPage parseAnnotations(std::span<const std::uint8_t> bytes, bool remote);

// Refuses a page whose area of an annotation reaches outside the panorama.
void checkAnnotations(const AnnotationPage& page, std::int64_t width, std::int64_t height);

// The id given to a new annotation of the page: "#n", n one more than the largest such
// number among its ids (and among those given before it in the same write).
std::string newAnnotationId(const AnnotationPage& page);

// The page as annotations.json, each annotation's direction computed for the
// panorama's projection, those without an id given a fresh one.
std::string annotationsJson(const AnnotationPage& page, std::int64_t panoramaWidth, std::int64_t panoramaHeight,
                            Projection projection, std::int32_t horizon);

// Writes annotationsJson's text to path whole or not at all, durably; raises a
// WriteError when it cannot, or when the text has more than Largest_annotation_page
// bytes (no reader would take it back).
void saveAnnotations(const std::string& path, const AnnotationPage& page, std::int64_t panoramaWidth,
                     std::int64_t panoramaHeight, Projection projection, std::int32_t horizon);

// The page of the annotations.json beside a panorama's description (a path, or an
// http(s) URL fetched through http and proxy), checked against a panorama of width x
// height; an empty page when there is none (no file, or 404 or 410 from its server).
// Raises Error naming the file, with the reason, for one that cannot be read or is
// refused.
AnnotationPage annotationsBeside(const std::string& panorama, HttpClient* http, const ProxySettings& proxy,
                                 std::int64_t width, std::int64_t height);

// The page's annotations as markers over a frame: a link's in the link's colour.
std::vector<Marker> markersOf(const AnnotationPage& page);

} // namespace pano
