// The page is read into its annotations' fields, each annotation's object kept beside
// them; the writer starts again from that object and sets the members it knows in
// their places, so that whatever else a file holds comes back where it was.
#include "annotations.h"

#include "ascii_text.h"
#include "errors.h"
#include "file_io.h"
#include "outside_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <string_view>

#include <sys/stat.h>

namespace pano {

namespace {

// Loads the annotations stored beside a panorama, checks them and writes them back as JSON. On the
// way in, annotationsBeside fetches the bytes, parseAnnotations turns them into a page through
// readAnnotation, and checkAnnotations compares the regions with the panorama's size. On the way
// out, saveAnnotations has annotationsJson rebuild the page, with annotationObject making each
// item. Refusals are exceptions whose text gains context at each level, and one refused annotation
// refuses the whole page. Separate helpers judge links, resolve them against the page's address
// and turn positions into directions.
constexpr std::string_view Anno_context = "http://www.w3.org/ns/anno.jsonld";
constexpr std::string_view Media_fragments = "http://www.w3.org/TR/media-frags/";
constexpr std::string_view Byte_order_mark = "\xEF\xBB\xBF";

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

// A part of a refusal's text quoting the input, cut short.
// twin: web/src/annotations.js:quoted
std::string quoted(std::string_view text)
{
    // The limit counts bytes of the input before escaping: a text of 80 bytes is quoted whole, one
    // of 81 loses its last byte and ends in dots.
    return "'" + escapeOutsideText(text.substr(0, 80)) + (text.size() > 80 ? "...'" : "'");
}

// The reference points into object, so it is good only while object lives and is not changed. The
// text in what opens the message of a refusal.
const Json& objectMember(const Json& object, std::string_view name, const std::string& what)
{
    const Json* v = object.member(name);
    if (!v)
        throw Error(what + " has no " + std::string(name));
    if (v->type != Json::Type::Object)
        throw Error(what + "'s " + std::string(name) + " is not an object");
    return *v;
}

// Works like objectMember for strings. An empty string passes, so a caller that needs content has
// to test for it.
const std::string& stringMember(const Json& object, std::string_view name, const std::string& what)
{
    const Json* v = object.member(name);
    if (!v)
        throw Error(what + " has no " + std::string(name));
    if (v->type != Json::Type::String)
        throw Error(what + "'s " + std::string(name) + " is not a string");
    return v->text;
}

// The scheme of an absolute URL ("http"), empty for a relative one: letters, digits,
// '+', '-' and '.' from a letter up to a ':' that comes before any '/', '?' or '#'.
// twin: web/src/annotations.js:schemeOf
std::string_view schemeOf(std::string_view url)
{
    const auto colon = url.find(':');
    // find_first_of gives npos, the largest value, when none of the three occurs, so the
    // comparison then leaves the colon valid. In "a/b:c" the slash at 1 comes before the colon at
    // 3, which makes the URL relative.
    if (colon == std::string_view::npos || colon == 0 || url.find_first_of("/?#") < colon)
        return {};
    const std::string_view scheme = url.substr(0, colon);
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), [&](char c) {
            return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        }))
        return {};
    return scheme;
}

// "xywh=X,Y,W,H" or "xywh=pixel:X,Y,W,H" of whole numbers from 0 to 2^31 - 1.
// twin: web/src/annotations.js:readSelector
void readSelector(std::string_view value, Annotation& a)
{
    // rest is what is still to be read and shrinks from the front, while value stays whole for the
    // messages.
    std::string_view rest = value;
    if (!rest.starts_with("xywh="))
        throw Error("The selector " + quoted(value) + " is not xywh=X,Y,W,H");
    rest.remove_prefix(5);
    if (rest.starts_with("pixel:"))
        rest.remove_prefix(6);
    else if (rest.starts_with("percent:"))
        throw Error("The selector " + quoted(value) + " is in percent: only pixels are read");
    std::int64_t* fields[] = {&a.x, &a.y, &a.w, &a.h};
    for (std::size_t k = 0; k < 4; ++k) {
        // The fourth number takes all that is left. In "1,2,3,4,5" it is therefore "4,5", which
        // the digit test below refuses, so extra numbers need no test of their own.
        const auto comma = k < 3 ? rest.find(',') : rest.size();
        if (comma == std::string_view::npos)
            throw Error("The selector " + quoted(value) + " does not have four numbers");
        const std::string_view digits = rest.substr(0, comma);
        // Ten digits are enough for 2147483647, and the largest ten-digit number, 9999999999,
        // still fits 64 bits. That is why the result of from_chars needs no error check and the
        // range can be tested afterwards.
        if (digits.empty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw Error("The selector " + quoted(value) + " holds something else than whole numbers of 0 or more");
        std::int64_t n = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (n > std::numeric_limits<std::int32_t>::max())
            throw Error("The selector " + quoted(value) + " holds a number too large: " + std::string(digits));
        *fields[k] = n;
        // After the fourth number comma + 1 is one more than the length of rest, and remove_prefix
        // must not be given more than the length.
        rest.remove_prefix(std::min(rest.size(), comma + 1));
    }
}

// twin: web/src/annotations.js:readView
std::optional<AnnotationView> readView(const Json* v)
{
    // A view is optional, so a missing one is no error; one that is present but malformed refuses
    // the annotation.
    if (!v)
        return std::nullopt;
    if (v->type != Json::Type::Object)
        throw Error("pano:view is not an object");
    const Json* centre = v->member("centre");
    const Json* scale = v->member("scale");
    if (!centre || centre->type != Json::Type::Array || centre->items.size() != 2 ||
        centre->items[0].type != Json::Type::Number || centre->items[1].type != Json::Type::Number)
        throw Error("pano:view's centre is not two numbers");
    // Written as a negation so that a value that compares false with everything, such as NaN,
    // would be refused too.
    if (!scale || scale->type != Json::Type::Number || !(scale->value > 0))
        throw Error("pano:view's scale is not a number above 0");
    return AnnotationView{centre->items[0].value, centre->items[1].value, scale->value};
}

// twin: web/src/annotations.js:readAnnotation
Annotation readAnnotation(const Json& item, bool remote)
{
    // Most messages here begin in lower case because parseAnnotations puts "Annotation 3 is
    // refused: " before them.
    if (item.type != Json::Type::Object)
        throw Error("it is not an object");
    Annotation a;
    if (const Json* type = item.member("type"); !type || type->type != Json::Type::String || type->text != "Annotation")
        throw Error("its type is not Annotation");
    // An annotation may come without an id. The field then stays empty, and annotationsJson gives
    // it a number when the page is written.
    if (const Json* id = item.member("id")) {
        if (id->type != Json::Type::String)
            throw Error("its id is not a string");
        a.id = id->text;
    }
    const std::string& motivation = stringMember(item, "motivation", "The annotation");
    const Json& body = objectMember(item, "body", "The annotation");
    if (motivation == "commenting") {
        a.kind = Annotation::Kind::Note;
        if (const Json* type = body.member("type");
            !type || type->type != Json::Type::String || type->text != "TextualBody")
            throw Error("a note's body is not a TextualBody");
        // A missing format is accepted as plain text; only a format that says something else is
        // refused.
        if (const Json* format = body.member("format");
            format && (format->type != Json::Type::String || format->text != "text/plain"))
            throw Error("a note's body is not text/plain: only plain text is read");
        a.text = stringMember(body, "value", "The note's body");
        if (a.text.size() > Longest_annotation_text)
            throw Error("a note's text has " + number(static_cast<std::int64_t>(a.text.size())) + " bytes, more than " +
                        number(Longest_annotation_text));
    } else if (motivation == "linking") {
        a.kind = Annotation::Kind::Link;
        a.url = stringMember(body, "id", "The link's body");
        // The kind of link has to be known first, because checkAnnotationLink lets a relative link
        // to a panorama pass where one to a web page may be refused.
        a.linksPanorama = linksPanorama(a.url);
        checkAnnotationLink(a.url, a.linksPanorama, remote);
    } else {
        throw Error("its motivation " + quoted(motivation) + " is neither commenting nor linking");
    }
    a.view = readView(item.member("pano:view"));
    const Json& target = objectMember(item, "target", "The annotation");
    // Called for its check alone. The source is not copied to a field of its own: it stays in
    // a.source, from where annotationObject writes it back.
    stringMember(target, "source", "The target");
    const Json& selector = objectMember(target, "selector", "The target");
    if (stringMember(selector, "type", "The selector") != "FragmentSelector")
        throw Error("the selector is not a FragmentSelector");
    readSelector(stringMember(selector, "value", "The selector"), a);
    // The whole item is copied, members unknown to this code included, as the starting point for
    // annotationObject.
    a.source = item;
    return a;
}

// The member's object, made an object (emptied) when it is something else.
Json& objectIn(Json& parent, std::string_view name)
{
    Json* v = parent.member(name);
    if (!v || v->type != Json::Type::Object) {
        // The member is looked up again after set, as the earlier pointer may be null. The
        // reference returned can go stale when parent gains another member, so callers finish with
        // one child before they add the next.
        parent.set(name, Json::object());
        v = parent.member(name);
    }
    return *v;
}

// Rounds to six decimals: 12.3456789 becomes 12345678.9, then 12345679, then 12.345679.
double roundedDegrees(double degrees)
{
    return std::round(degrees * 1e6) / 1e6;
}

Json annotationObject(const Annotation& a, const std::string& id, const std::string& panoramaFile, std::int64_t width,
                      std::int64_t height, Projection projection, std::int32_t horizon)
{
    // An annotation made in the viewer has no source object and starts from an empty one.
    Json o = a.source.type == Json::Type::Object ? a.source : Json::object();
    o.set("id", Json::string(id));
    o.set("type", Json::string("Annotation"));
    const bool note = a.kind == Annotation::Kind::Note;
    o.set("motivation", Json::string(note ? "commenting" : "linking"));
    // body is a reference into o, and adding "target" to o below may move it, so everything in the
    // body is set before that.
    Json& body = objectIn(o, "body");
    if (note) {
        // An id can be left from a body that was a link; a note's body must not keep pointing
        // there.
        body.erase("id");
        body.set("type", Json::string("TextualBody"));
        body.set("value", Json::string(a.text));
        body.set("format", Json::string("text/plain"));
    } else {
        // The three text members go only when the body was a note's. A link body with another type
        // keeps its type and its other members.
        if (const Json* type = body.member("type");
            type && type->type == Json::Type::String && type->text == "TextualBody") {
            body.erase("type");
            body.erase("value");
            body.erase("format");
        }
        body.set("id", Json::string(a.url));
    }
    Json& target = objectIn(o, "target");
    // A source that was read stays as it is, even if it differs from panoramaFile; only an
    // annotation without one gets the page's file name.
    if (const Json* source = target.member("source"); !source || source->type != Json::Type::String)
        target.set("source", Json::string(panoramaFile));
    Json& selector = objectIn(target, "selector");
    selector.set("type", Json::string("FragmentSelector"));
    selector.set("conformsTo", Json::string(std::string(Media_fragments)));
    // Written without "pixel:" in every case, so a selector read as "xywh=pixel:5,6,7,8" comes
    // back as "xywh=5,6,7,8".
    selector.set("value",
                 Json::string("xywh=" + number(a.x) + "," + number(a.y) + "," + number(a.w) + "," + number(a.h)));
    // The direction is that of the region's centre: x 100 and w 50 give 125. A point has w and h 0
    // and so gives its own position.
    const auto direction =
        annotationDirection(projection, width, height, horizon, static_cast<double>(a.x) + static_cast<double>(a.w) / 2,
                            static_cast<double>(a.y) + static_cast<double>(a.h) / 2);
    if (direction) {
        Json d = Json::object();
        d.set("yaw", Json::number(roundedDegrees(direction->yaw)));
        d.set("pitch", Json::number(roundedDegrees(direction->pitch)));
        target.set("pano:direction", std::move(d));
    } else {
        // Where the projection has no directions, one left from the source object would no longer
        // be backed by a calculation, so it is removed.
        target.erase("pano:direction");
    }
    if (a.view) {
        // Reusing the object keeps other members of the view; only centre and scale are replaced.
        Json& view = objectIn(o, "pano:view");
        Json centre = Json::array();
        centre.items = {Json::number(a.view->centreX), Json::number(a.view->centreY)};
        view.set("centre", std::move(centre));
        view.set("scale", Json::number(a.view->scale));
    } else {
        o.erase("pano:view");
    }
    return o;
}

// The number n of an id "#n", 0 for any other id.
std::int64_t idNumber(std::string_view id)
{
    // At most 15 characters may follow the '#', so the largest number is 999999999999999 and
    // adding 1 to it for a new id cannot overflow.
    if (!id.starts_with('#') || id.size() < 2 || id.size() > 16)
        return 0;
    std::int64_t n = 0;
    const auto [end, error] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
    // The whole id has to be digits: "#12a" stops before the end and gives 0. from_chars also
    // accepts a minus sign, so "#-5" is raised to 0 here.
    return error == std::errc() && end == id.data() + id.size() ? std::max<std::int64_t>(n, 0) : 0;
}

// The inverse of idNumber for numbers from 1 up to its length limit: 7 gives "#7".
std::string idOfNumber(std::int64_t n)
{
    std::string id = "#";
    id += number(n);
    return id;
}

// A page without numbered ids gives 0, which makes "#1" the first id handed out.
std::int64_t largestIdNumber(const AnnotationPage& page)
{
    std::int64_t largest = 0;
    for (const Annotation& a : page.items)
        largest = std::max(largest, idNumber(a.id));
    return largest;
}

// The path of an absolute URL with its '.' and '..' segments removed (RFC 3986 5.2.4).
std::string withoutDotSegments(std::string_view path)
{
    // The path must begin with '/', which makes the first segment empty. For "/a/b/../c" the list
    // grows to "", "a", "b", loses "b" at the "..", gains "c", and joins to "/a/c".
    std::vector<std::string_view> segments;
    std::size_t at = 0;
    // The test is <= so that a path ending in '/' yields one more, empty segment and keeps its
    // final slash.
    while (at <= path.size()) {
        const auto slash = std::min(path.find('/', at), path.size());
        const std::string_view segment = path.substr(at, slash - at);
        const bool last = slash == path.size();
        if (segment == "..") {
            // The first, empty segment stands for the leading slash and is never removed, so
            // "/../x" becomes "/x".
            if (segments.size() > 1)
                segments.pop_back();
            // A path that ends in ".." or "." names a folder, so an empty segment is added for its
            // slash: "/a/b/.." gives "/a/".
            if (last)
                segments.emplace_back();
        } else if (segment == ".") {
            if (last)
                segments.emplace_back();
        } else {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k > 0)
            out += '/';
        out += segments[k];
    }
    return out;
}

} // namespace

std::optional<AnnotationDirection> annotationDirection(Projection projection, std::int64_t width, std::int64_t height,
                                                       std::int32_t horizon, double x, double y)
{
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    switch (projection) {
    // x runs over 360 degrees and y over 180. In a picture of 4000 x 2000, the point 3000, 500 has
    // yaw 90 and pitch 45.
    case Spherical: return AnnotationDirection{x / W * 360 - 180, 90 - y / H * 180};
    case Cylindrical: {
        // The width is the cylinder's full circumference, so the radius comes out in pixels. A
        // width of 6283 gives about 1000, and a point 1000 pixels above the horizon then has a
        // pitch of about 45 degrees. y grows downwards, hence horizon - y.
        const double radius = W / (2 * std::numbers::pi);
        return AnnotationDirection{x / W * 360 - 180, std::atan((horizon - y) / radius) * 180 / std::numbers::pi};
    }
    case Planar: break;
    }
    return std::nullopt;
}

// twin: web/src/annotations.js:linksPanorama
bool linksPanorama(std::string_view url)
{
    // A query or fragment does not count: "a/pano.txt?v=2" is still a panorama.
    const std::string_view path = url.substr(0, url.find_first_of("?#"));
    for (const std::string_view name : {"/pano.txt", "/info.json", "/ImageProperties.xml"})
        if (path == name.substr(1) || endsWithNoCase(path, name))
            return true;
    // The length test keeps a path of nothing but ".dzi" from counting as a panorama.
    return endsWithNoCase(path, ".dzi") && path.size() > 4;
}

// twin: web/src/annotations.js:checkAnnotationLink
void checkAnnotationLink(std::string_view url, bool panorama, bool remote)
{
    if (url.empty())
        throw Error("A link is empty");
    if (url.size() > Longest_annotation_text)
        throw Error("A link has " + number(static_cast<std::int64_t>(url.size())) + " bytes, more than " +
                    number(Longest_annotation_text));
    // A blank too: a browser drops those before a scheme (" javascript:" is javascript:),
    // and a URL has them escaped.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        throw Error("A link holds a blank or a control character");
    const std::string_view scheme = schemeOf(url);
    if (scheme.empty()) {
        // A relative link passes when it leads to a panorama or when the page itself came over
        // HTTP, where it resolves to an HTTP address again.
        if (!panorama && !remote)
            throw Error("The link " + quoted(url) +
                        " to a web page is relative, which from a page on disk would open a file of the disk");
        return;
    }
    if (!equalNoCase(scheme, "http") && !equalNoCase(scheme, "https"))
        throw Error("The link " + quoted(url) + " is not an http:// or https:// URL: " + escapeOutsideText(scheme) +
                    ": is refused");
}

std::string resolveLink(std::string_view pageUrl, std::string_view link)
{
    // An absolute link does not depend on the page and is returned unchanged.
    if (!schemeOf(link).empty())
        return std::string(link);
    const std::string_view scheme = schemeOf(pageUrl);
    if (scheme.empty()) {
        // A file path: the link's path from the page's folder.
        if (link.starts_with('/'))
            return std::string(link);
        // With the page at "/p/annotations.json", the link "b/pano.txt#x" gives "/p/b/pano.txt". A
        // page path without a slash has no folder, and the link's path stands alone.
        const auto slash = pageUrl.rfind('/');
        return std::string(slash == std::string_view::npos ? std::string_view() : pageUrl.substr(0, slash + 1)) +
               std::string(link.substr(0, link.find('#')));
    }
    // scheme://authority, the path, the query and fragment of the page.
    const std::size_t authorityStart =
        pageUrl.substr(scheme.size() + 1).starts_with("//") ? scheme.size() + 3 : scheme.size() + 1;
    // Each search that finds nothing falls back to the end of the URL, so a page address without a
    // path gives an empty pagePath and not an error.
    const std::size_t pathStart = std::min(pageUrl.find_first_of("/?#", authorityStart), pageUrl.size());
    const std::size_t pathEnd = std::min(pageUrl.find_first_of("?#", pathStart), pageUrl.size());
    const std::string_view origin = pageUrl.substr(0, pathStart);
    const std::string_view pagePath = pageUrl.substr(pathStart, pathEnd - pathStart);
    // Such a link brings its own authority and takes only the scheme from the page. It has to be
    // tested before the single '/' further down, which it would match too.
    if (link.starts_with("//"))
        return std::string(scheme) + ":" + std::string(link);
    // The page's query stays and its fragment is replaced; an empty link gives the page without
    // its fragment.
    if (link.empty() || link.starts_with('#'))
        return std::string(pageUrl.substr(0, std::min(pageUrl.find('#'), pageUrl.size()))) + std::string(link);
    // Keeps the page's path and replaces its query and fragment.
    if (link.starts_with('?'))
        return std::string(pageUrl.substr(0, pathEnd)) + std::string(link);
    // The query and fragment are split off first, as dots in them are not path segments and must
    // stay.
    const std::size_t linkPathEnd = std::min(link.find_first_of("?#"), link.size());
    std::string path;
    if (link.starts_with('/'))
        path = link.substr(0, linkPathEnd);
    else {
        // The link replaces what follows the last slash: "/a/b/x.json" with "../c" gives
        // "/a/b/../c", which is reduced to "/a/c" below.
        const auto slash = pagePath.rfind('/');
        path = std::string(slash == std::string_view::npos ? std::string_view() : pagePath.substr(0, slash + 1)) +
               std::string(link.substr(0, linkPathEnd));
    }
    // A page address without a path leaves "x" here. The slash separates it from the authority,
    // and withoutDotSegments relies on it.
    if (!path.starts_with('/'))
        path.insert(0, "/");
    std::string resolved(origin);
    resolved += withoutDotSegments(path);
    resolved += link.substr(linkPathEnd);
    return resolved;
}

// twin: web/src/annotations.js:parseAnnotations
AnnotationPage parseAnnotations(std::span<const std::uint8_t> bytes, bool remote)
{
    // Bytes beyond the limit are those of a read cut short: the whole size is unknown here.
    if (bytes.size() > Largest_annotation_page)
        throw Error("The annotations have " + beyondLimitText(std::nullopt, Largest_annotation_page));
    // A view of the caller's bytes, not a copy; bytes must outlive the parsing.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!isWellFormedUtf8(text))
        throw Error("The annotations are not UTF-8 text");
    // Some editors start a file with one; JSON parsers may ignore it.
    if (text.starts_with(Byte_order_mark))
        text.remove_prefix(Byte_order_mark.size());
    const Json root = parseJson(text, "The annotations");
    if (root.type != Json::Type::Object)
        throw Error("The annotations are not an AnnotationPage: not a JSON object");
    if (const Json* type = root.member("type");
        !type || type->type != Json::Type::String || type->text != "AnnotationPage")
        throw Error("The annotations are not an AnnotationPage: their type is not AnnotationPage");
    const Json* items = root.member("items");
    if (!items || items->type != Json::Type::Array)
        throw Error("The AnnotationPage has no array of items");
    // The count is tested before any annotation is read, so an oversized page costs no further
    // work.
    if (items->items.size() > Most_annotations)
        throw Error("The AnnotationPage has " + number(static_cast<std::int64_t>(items->items.size())) +
                    " annotations, more than the " + number(Most_annotations) + " read");
    AnnotationPage page;
    std::set<std::string> ids;
    for (std::size_t k = 0; k < items->items.size(); ++k) {
        // The position, counted from 1, is added here because readAnnotation does not know it.
        try {
            page.items.push_back(readAnnotation(items->items[k], remote));
        } catch (const Error& e) {
            throw Error("Annotation " + number(static_cast<std::int64_t>(k) + 1) + " is refused: " + e.what());
        }
        const std::string& id = page.items.back().id;
        // Several annotations may lack an id, so empty ones are left out of the comparison.
        if (!id.empty() && !ids.insert(id).second)
            throw Error("Two annotations have the id " + quoted(id));
    }
    page.source = root;
    // The annotations hold their own objects, so the array is emptied to avoid keeping them twice.
    // The member itself stays, which lets annotationsJson refill it in its old place. root was
    // tested above to have it.
    page.source.member("items")->items.clear();
    return page;
}

// twin: web/src/annotations.js:checkAnnotations
void checkAnnotations(const AnnotationPage& page, std::int64_t width, std::int64_t height)
{
    for (std::size_t k = 0; k < page.items.size(); ++k) {
        const Annotation& a = page.items[k];
        const bool point = a.w == 0 && a.h == 0;
        // A point has to lie on a pixel, while a region may end at the border. With a width of
        // 100, a point at x 100 is outside, but a region with x 90 and w 10 is inside. Coordinates
        // that readSelector accepted cannot overflow these 64-bit sums.
        const bool inside = a.x >= 0 && a.y >= 0 && a.w >= 0 && a.h >= 0 &&
                            (point ? a.x < width && a.y < height : a.x + a.w <= width && a.y + a.h <= height);
        if (!inside)
            throw Error("Annotation " + number(static_cast<std::int64_t>(k) + 1) + " (xywh=" + number(a.x) + "," +
                        number(a.y) + "," + number(a.w) + "," + number(a.h) + ") reaches outside the panorama of " +
                        number(width) + " x " + number(height));
    }
}

// Numbers below the largest are not filled in: "#1" and "#5" give "#6". The page is not changed,
// so a second call gives the same id until an annotation with the first one has been added.
std::string newAnnotationId(const AnnotationPage& page)
{
    return idOfNumber(largestIdNumber(page) + 1);
}

std::string annotationsJson(const AnnotationPage& page, std::int64_t panoramaWidth, std::int64_t panoramaHeight,
                            Projection projection, std::int32_t horizon)
{
    Json root = page.source.type == Json::Type::Object ? page.source : Json::object();
    // A new page's context comes first, where JSON-LD readers look for it; a page's own
    // (of several entries, the annotations' among them) stays as it is.
    if (!root.member("@context")) {
        // names and items run in parallel, so both get their entry at the same index; otherwise
        // every later name would belong to the wrong value.
        root.names.insert(root.names.begin(), "@context");
        root.items.insert(root.items.begin(), Json::string(std::string(Anno_context)));
    }
    root.set("type", Json::string("AnnotationPage"));
    Json items = Json::array();
    // Taken over the whole page before the loop, so that an annotation without an id cannot get
    // one that a later annotation holds. With ids "" and "#3", the first becomes "#4".
    std::int64_t next = largestIdNumber(page);
    for (const Annotation& a : page.items)
        items.items.push_back(annotationObject(a, a.id.empty() ? idOfNumber(++next) : a.id, page.panoramaFile,
                                               panoramaWidth, panoramaHeight, projection, horizon));
    root.set("items", std::move(items));
    return jsonText(root);
}

void saveAnnotations(const std::string& path, const AnnotationPage& page, std::int64_t panoramaWidth,
                     std::int64_t panoramaHeight, Projection projection, std::int32_t horizon)
{
    // The whole text is built before the file is touched, so its size can be tested first.
    const std::string text = annotationsJson(page, panoramaWidth, panoramaHeight, projection, horizon);
    // A page that no reader would take back is not written: the file it would replace
    // stays readable.
    if (text.size() > Largest_annotation_page)
        throw WriteError("The annotations would have " + number(static_cast<std::int64_t>(text.size())) +
                         " bytes, more than the " + number(static_cast<std::int64_t>(Largest_annotation_page)) +
                         " read: " + escapeOutsideText(path) + " is left as it was");
    if (!writeFileAtomically(path, text, true))
        throw WriteError("The annotations could not be written to " + escapeOutsideText(path));
}

// A panorama with no annotation file gives an empty page; other failures to read or understand the
// file throw an Error.
AnnotationPage annotationsBeside(const std::string& panorama, HttpClient* http, const ProxySettings& proxy,
                                 std::int64_t width, std::int64_t height)
{
    const bool remote = isHttpUrl(panorama);
    const std::string location = directoryOf(panorama) + "annotations.json";
    const std::string shown = escapeOutsideText(location);
    std::vector<std::uint8_t> bytes;
    if (remote) {
        if (!http)
            throw Error("Cannot read " + shown + ": this viewer reads no remote file");
        const HttpResponse response = http->get(location, proxy, Largest_annotation_page);
        // These two mean that there is no such file, which is normal for a panorama, so they are
        // handled before the general failure test.
        if (response.status == 404 || response.status == 410)
            return {};
        if (!response.ok)
            throw Error("Cannot read " + shown + ": " + escapeOutsideText(response.error));
        bytes.assign(response.body.begin(), response.body.end());
    } else {
        struct stat status {};
        // Only a missing file counts as no annotations. After another failure of stat the code
        // goes on to the read, which reports the reason.
        if (::stat(location.c_str(), &status) != 0 && errno == ENOENT)
            return {};
        const FileRead read = readRegularFile(location, Largest_annotation_page + 1, bytes, BeyondLimit::Cut);
        if (!read.ok)
            throw Error("Cannot read " + shown + ": " + read.why);
        // Tested here and not left to parseAnnotations, since the file's full size is known at
        // this point and can be given in the message.
        if (read.size > Largest_annotation_page)
            throw Error(shown + ": The annotations have " + beyondLimitText(read.size, Largest_annotation_page));
    }
    // The size check needs the parsed page, so it follows the parser; both report without knowing
    // the location, which is put in front here.
    try {
        AnnotationPage page = parseAnnotations(bytes, remote);
        checkAnnotations(page, width, height);
        return page;
    } catch (const Error& error) {
        throw Error(shown + ": " + error.what());
    }
}

// The markers keep the order of page.items, so a marker's index is also that of its annotation.
// The last member is true for a link and false for a note.
std::vector<Marker> markersOf(const AnnotationPage& page)
{
    std::vector<Marker> markers;
    markers.reserve(page.items.size());
    for (const Annotation& a : page.items)
        markers.push_back({static_cast<double>(a.x), static_cast<double>(a.y), static_cast<double>(a.w),
                           static_cast<double>(a.h), a.kind == Annotation::Kind::Link});
    return markers;
}

} // namespace pano
