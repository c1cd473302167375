// annotations.json read and written again: what the reader does not know comes back in
// its place, the directions are the projections', hostile pages are refused with
// their reason, and a note's text is kept as the characters it is.
#include "annotations.h"

#include "errors.h"
#include "fake_http_client.h"
#include "file_io.h"
#include "pipe_guard.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace pano {
namespace {

// Checks that annotation pages survive reading and writing, and that bad input is refused with a
// message naming its cause. Text goes through parse into an AnnotationPage, is changed or left
// alone, then goes through annotationsJson, whose output is compared as parsed JSON or read once
// more. The refusal tests catch Error and search its message, so wording is part of what they
// hold. Tests that need files work in a TempDir of their own, and a fake HTTP client stands in for
// a server. Hand_written is the shared input, and its stored directions hold only for a sphere of
// 4000 x 2000.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the text as a page from disk unless remote is set. The flag changes what is accepted: a
// relative link to notes.html is refused from disk but read from a server.
AnnotationPage parse(std::string_view text, bool remote = false)
{
    return parseAnnotations(bytesOf(text), remote);
}

// A page of a sphere of 4000 x 2000 as the writer writes it (directions included),
// with members of other writers at every level.
const std::string Hand_written = R"({
  "@context": "http://www.w3.org/ns/anno.jsonld",
  "id": "https://example.org/tour/annotations.json",
  "type": "AnnotationPage",
  "label": "Harbour tour",
  "items": [
    {
      "id": "#1",
      "type": "Annotation",
      "created": "2026-05-01T10:00:00Z",
      "motivation": "commenting",
      "body": {"type": "TextualBody", "value": "The lighthouse, built 1882.\nStill lit.", "format": "text/plain", "language": "en"},
      "target": {
        "source": "pano.txt",
        "pano:layer": 0,
        "selector": {"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=1000,500,0,0"},
        "pano:direction": {"yaw": -90, "pitch": 45}
      },
      "creator": {"id": "https://example.org/people/ana", "name": "Ana"}
    },
    {
      "id": "urn:uuid:4c1a3b0e-2f7e-4f43-9a55-3b1f0c2d7e10",
      "type": "Annotation",
      "motivation": "commenting",
      "body": {"type": "TextualBody", "value": "Dock \u00e0 bateaux \ud83d\udea2", "format": "text/plain"},
      "target": {
        "source": "pano.txt",
        "selector": {"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=2000,1000,400,200"},
        "pano:direction": {"yaw": 18, "pitch": -9}
      }
    },
    {
      "id": "#7",
      "type": "Annotation",
      "motivation": "linking",
      "body": {"id": "https://example.org/harbour/history.html", "type": "Text"},
      "target": {
        "source": "pano.txt",
        "selector": {"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=3000,1000,0,0"},
        "pano:direction": {"yaw": 90, "pitch": 0}
      }
    },
    {
      "id": "#8",
      "type": "Annotation",
      "motivation": "linking",
      "body": {"id": "../quay/pano.txt", "label": "To the quay"},
      "target": {
        "source": "pano.txt",
        "selector": {"type": "FragmentSelector", "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=0,0,0,0"},
        "pano:direction": {"yaw": -180, "pitch": 90}
      },
      "pano:view": {"centre": [1234.5, 600], "scale": 0.25, "pano:fov": 90},
      "rights": null
    }
  ],
  "pano:author": {"tool": "someone else's", "version": [1, 2]}
})";

// Hand_written is expected back unchanged only because it is written with the size and projection
// its directions were worked out for. The area at 2000,1000 of 400 x 200 has its centre at (2200,
// 1100), so its yaw is 2200 * 360 / 4000 - 180 = 18 and its pitch 90 - 1100 * 180 / 2000 = -9, as
// the page says.
TEST(Annotations, aHandWrittenPageIsReadAndWrittenBackWithEverythingItHolds)
{
    const AnnotationPage page = parse(Hand_written);
    ASSERT_EQ(page.items.size(), 4u);
    const Annotation& point = page.items[0];
    EXPECT_EQ(point.id, "#1");
    EXPECT_EQ(point.kind, Annotation::Kind::Note);
    EXPECT_EQ(point.text, "The lighthouse, built 1882.\nStill lit.");
    EXPECT_EQ((std::array{point.x, point.y, point.w, point.h}), (std::array<std::int64_t, 4>{1000, 500, 0, 0}));
    const Annotation& area = page.items[1];
    EXPECT_EQ(area.text, "Dock \xC3\xA0 bateaux \xF0\x9F\x9A\xA2");
    EXPECT_EQ((std::array{area.x, area.y, area.w, area.h}), (std::array<std::int64_t, 4>{2000, 1000, 400, 200}));
    const Annotation& web = page.items[2];
    EXPECT_EQ(web.kind, Annotation::Kind::Link);
    EXPECT_EQ(web.url, "https://example.org/harbour/history.html");
    EXPECT_FALSE(web.linksPanorama);
    EXPECT_FALSE(web.view);
    const Annotation& tour = page.items[3];
    EXPECT_EQ(tour.url, "../quay/pano.txt");
    // The body of this link has no type member, so the panorama is recognised without one, whereas
    // the web link before it states the type Text.
    EXPECT_TRUE(tour.linksPanorama);
    ASSERT_TRUE(tour.view);
    EXPECT_EQ(*tour.view, (AnnotationView{1234.5, 600, 0.25}));

    // Written already as the writer writes it, the page comes back member for member,
    // in the same order, the other writers' members included.
    const std::string written = annotationsJson(page, 4000, 2000, Spherical, 0);
    // Both sides are parsed first, so differences in white space or in how a character is escaped
    // do not count, while a lost or altered member does.
    EXPECT_EQ(parseJson(written, "written"), parseJson(Hand_written, "hand-written")) << written;
    // Here the bytes themselves are compared: once the writer has laid a page out, reading and
    // writing it again must change nothing, or each save would alter the file.
    EXPECT_EQ(annotationsJson(parse(written), 4000, 2000, Spherical, 0), written);
}

// Edits one item in place, takes the view from another and appends two without ids, then looks at
// the JSON to see that only the members concerned have changed.
TEST(Annotations, changedAndNewAnnotationsKeepTheOthersMembersAndGetFreshIds)
{
    AnnotationPage page = parse(Hand_written);
    page.items[0].text = "Relit in 1990.";
    page.items[0].x = 2000; // now straight ahead on the horizon
    page.items[0].y = 1000;
    // An empty view must remove pano:view from the output, although the page that was read had
    // one. The null rights member of the same item has to stay, so a null value is not treated as
    // an absent one.
    page.items[3].view.reset();
    page.items.push_back(Annotation{});
    page.items.back().text = "new";
    page.items.push_back(Annotation{});
    page.items.back().kind = Annotation::Kind::Link;
    page.items.back().url = "next/info.json";
    // The ids in use are #1, #7, #8 and a urn:uuid, so the next is one past the highest number,
    // not the first gap at #2. Asking does not reserve it: the writer gives the same #9 to the
    // first new item below and #10 to the second.
    EXPECT_EQ(newAnnotationId(page), "#9");

    const Json written = parseJson(annotationsJson(page, 4000, 2000, Spherical, 0), "written");
    const Json& items = *written.member("items");
    const Json& first = items.items[0];
    // The names are compared in order, so a changed item keeps created and creator where they
    // stood instead of having them moved to the end.
    EXPECT_EQ(first.names,
              (std::vector<std::string>{"id", "type", "created", "motivation", "body", "target", "creator"}));
    EXPECT_EQ(first.member("body")->member("value")->text, "Relit in 1990.");
    EXPECT_EQ(first.member("body")->member("language")->text, "en");
    const Json& target = *first.member("target");
    EXPECT_EQ(target.member("selector")->member("value")->text, "xywh=2000,1000,0,0");
    // The page still held yaw -90 and pitch 45 for this item. The move to (2000, 1000) gives 2000
    // * 360 / 4000 - 180 = 0 and 90 - 1000 * 180 / 2000 = 0, which shows that directions are
    // worked out anew from the position on writing.
    EXPECT_EQ(target.member("pano:direction")->member("yaw")->value, 0);
    EXPECT_EQ(target.member("pano:direction")->member("pitch")->value, 0);
    EXPECT_EQ(items.items[3].member("pano:view"), nullptr);
    EXPECT_EQ(items.items[3].member("rights")->type, Json::Type::Null);
    EXPECT_EQ(items.items[4].member("id")->text, "#9");
    EXPECT_EQ(items.items[4].names, (std::vector<std::string>{"id", "type", "motivation", "body", "target"}));
    EXPECT_EQ(items.items[5].member("id")->text, "#10");
    // A new link is written with its address alone in the body, and no type is made up for it.
    EXPECT_EQ(items.items[5].member("body")->names, std::vector<std::string>{"id"});

    const AnnotationPage again = parse(annotationsJson(page, 4000, 2000, Spherical, 0));
    EXPECT_EQ(again.items[5].url, "next/info.json");
    // linksPanorama was not set when the item was made, and nothing in the written body states it,
    // so the reader must derive it from the url, which ends in info.json.
    EXPECT_TRUE(again.items[5].linksPanorama);
    EXPECT_EQ(again.items[4].text, "new");
}

// Starts from a page that was not read from a file, so the context, the type and the source of
// each target have to come from the writer and from panoramaFile. The page gets no id member.
TEST(Annotations, aNewPageIsAnAnnotationPageOfTheW3cContext)
{
    AnnotationPage page;
    page.panoramaFile = "info.json";
    page.items.push_back(Annotation{});
    page.items.back().text = "here";
    const Json written = parseJson(annotationsJson(page, 100, 50, Planar, 0), "written");
    EXPECT_EQ(written.names, (std::vector<std::string>{"@context", "type", "items"}));
    EXPECT_EQ(written.member("@context")->text, "http://www.w3.org/ns/anno.jsonld");
    const Json& target = *written.member("items")->items[0].member("target");
    EXPECT_EQ(target.member("source")->text, "info.json");
    EXPECT_EQ(target.member("selector")->member("conformsTo")->text, "http://www.w3.org/TR/media-frags/");
    EXPECT_EQ(target.member("pano:direction"), nullptr); // a plane has none
}

TEST(Annotations, directionsOfASphereAndACylinder)
{
    struct Case {
        Projection projection;
        double x, y;
        double yaw, pitch;
    };
    // A sphere of 4000 x 2000; a cylinder of 3600 x 1000 with its horizon at row 400,
    // whose radius is 3600 / 2 pi = 572.9577951308232 pixels.
    const Case cases[] = {
        {Spherical, 0, 0, -180, 90},
        {Spherical, 2000, 1000, 0, 0},
        {Spherical, 1000, 500, -90, 45},
        {Spherical, 3000, 1500, 90, -45},
        {Spherical, 4000, 2000, 180, -90},
        {Cylindrical, 900, 400, -90, 0},
        {Cylindrical, 1800, 400 - 572.9577951308232, 0, 45},
        {Cylindrical, 2700, 730.7973372530753, 90, -30},
    };
    // The horizon row 400 is passed for the sphere too, yet its expected pitch is 0 at row 1000,
    // half its height: the horizon matters to the cylinder only. On the cylinder yaw is x * 360 /
    // 3600 - 180 and pitch is atan((400 - y) / radius), so row 730.797 lies 330.797 below the
    // horizon and gives -30.
    for (const Case& c : cases) {
        const auto d = annotationDirection(c.projection, c.projection == Spherical ? 4000 : 3600,
                                           c.projection == Spherical ? 2000 : 1000, 400, c.x, c.y);
        // Stops the test before d is dereferenced, since annotationDirection can return an empty
        // result, as it does for a plane.
        ASSERT_TRUE(d);
        EXPECT_NEAR(d->yaw, c.yaw, 1e-9) << c.x << ", " << c.y;
        EXPECT_NEAR(d->pitch, c.pitch, 1e-9) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(annotationDirection(Planar, 4000, 2000, 0, 10, 10));

    // Written from the area's centre, to a millionth of a degree, whatever the file said.
    AnnotationPage page = parse(Hand_written);
    // Keeps the point and the area. Their stored directions belong to the sphere, so writing them
    // for a cylinder shows that the stored values are replaced.
    page.items.resize(2);
    const Json written = parseJson(annotationsJson(page, 3600, 1000, Cylindrical, 400), "written");
    const auto direction = [&](std::size_t k) {
        const Json& d = *written.member("items")->items[k].member("target")->member("pano:direction");
        return std::pair(d.member("yaw")->value, d.member("pitch")->value);
    };
    // Exact comparison works because the written numbers are already rounded to six decimals. The
    // yaw is 1000 * 360 / 3600 - 180 = -80.
    EXPECT_EQ(direction(0), std::pair(-80.0, -9.900277)); // (1000, 500): atan(-100 / r)
    EXPECT_EQ(direction(1), std::pair(40.0, -50.699293)); // (2200, 1100): atan(-700 / r)
}

// Each case spoils one thing in a page that otherwise reads, so that the expected reason is the
// one reported. Limits are tried on both sides where it is cheap: 4096 bytes of text pass and 4097
// do not.
TEST(Annotations, hostilePagesAreRefusedWithTheirReason)
{
    const auto page = [](const std::string& items) {
        return R"({"@context": "http://www.w3.org/ns/anno.jsonld", "type": "AnnotationPage", "items": [)" + items +
               "]}";
    };
    // The text and selector are pasted into the JSON as they are, so a caller must pass them
    // already escaped. A quotation mark in them would end the string early and give a different
    // error from the one wanted.
    const auto note = [](const std::string& text, const std::string& selector = "xywh=1,2,3,4") {
        return R"({"type": "Annotation", "motivation": "commenting", "body": {"type": "TextualBody", "value": ")" +
               text +
               R"(", "format": "text/plain"}, "target": {"source": "pano.txt", "selector": {"type": )"
               R"("FragmentSelector", "value": ")" +
               selector + R"("}}})";
    };
    const auto link = [](const std::string& url) {
        return R"({"type": "Annotation", "motivation": "linking", "body": {"id": ")" + url +
               R"("}, "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", "value": )"
               R"("xywh=1,2,0,0"}}})";
    };
    // Builds 10001 empty objects, one more than is read. None of them is a valid annotation, so
    // the expected message also requires the count to be checked before the items are.
    std::string many;
    for (int k = 0; k < 10001; ++k)
        many += k == 0 ? "{}" : ",{}";
    std::string large = page(note("x"));
    // Puts blanks before the closing brace until the page is exactly one byte over the limit.
    // Blanks there are valid JSON, so size is the only ground for refusing it.
    large.insert(large.size() - 1, std::string(Largest_annotation_page + 1 - large.size(), ' '));
    struct Case {
        const char* name;
        std::string text;
        bool remote;
        const char* reason; // empty: accepted
    };
    // Cases that change a finished page rely on offsets: insert(1, ...) adds a member just after
    // the opening brace, and replace swaps the 10 characters of text/plain or commenting, found in
    // an identical page built beside it. Scheme names are matched whatever their case, but the
    // message quotes them as written.
    const std::vector<Case> cases = {
        {"a page that reads", page(note("x") + "," + link("https://example.org/")), false, ""},
        {"nested 100 deep", page(note("x")).insert(1, "\"x\": " + std::string(100, '[') + std::string(100, ']') + ","),
         false, "nested deeper than 64"},
        {"10,001 items", page(many), false, "10001 annotations, more than the 10000 read"},
        {"4 KiB of text", page(note(std::string(4096, 'a'))), false, ""},
        {"4 KiB + 1 of text", page(note(std::string(4097, 'a'))), false, "4097 bytes, more than 4096"},
        {"javascript: URL", page(link("javascript:alert(1)")), true, "javascript: is refused"},
        {"JavaScript: URL", page(link("JavaScript:alert(1)")), true, "JavaScript: is refused"},
        {"file: URL", page(link("file:///etc/passwd")), false, "file: is refused"},
        {"file: URL of a panorama", page(link("file:///data/pano.txt")), false, "file: is refused"},
        {"data: URL", page(link("data:text/html,<b>x</b>")), true, "data: is refused"},
        {"a control character in a URL", page(link("https://example.org/\\u0000")), true, "control character"},
        {"a blank before javascript:", page(link(" javascript:alert(1)")), true, "blank or a control character"},
        {"a relative web link on disk", page(link("notes.html")), false, "would open a file of the disk"},
        {"a relative web link from a server", page(link("notes.html")), true, ""},
        {"a relative panorama link on disk", page(link("../next/pano.txt")), false, ""},
        {"a selector of three numbers", page(note("x", "xywh=1,2,3")), false, "does not have four numbers"},
        {"a selector of five numbers", page(note("x", "xywh=1,2,3,4,5")), false, "whole numbers"},
        {"a negative selector", page(note("x", "xywh=-1,2,3,4")), false, "whole numbers of 0 or more"},
        {"a fractional selector", page(note("x", "xywh=1.5,2,3,4")), false, "whole numbers"},
        {"a selector of time", page(note("x", "t=10,20")), false, "is not xywh=X,Y,W,H"},
        {"a pixel: selector", page(note("x", "xywh=pixel:1,2,3,4")), false, ""},
        {"a percent: selector", page(note("x", "xywh=percent:10,20,30,40")), false, "in percent"},
        {"a selector too large", page(note("x", "xywh=1,2,3,9999999999")), false, "too large"},
        {"1 MiB + 1", large, false, "The annotations have more than 1048576 bytes"},
        {"a Manifest", R"({"type": "Manifest", "items": []})", false, "not an AnnotationPage"},
        {"an array", "[]", false, "not an AnnotationPage"},
        {"a page without items", R"({"type": "AnnotationPage"})", false, "no array of items"},
        {"not UTF-8", page(note("\xC0\xAF")), false, "not UTF-8"},
        {"HTML text", page(note("x")).replace(page(note("x")).find("text/plain"), 10, "text/html"), false,
         "only plain text"},
        {"another motivation", page(note("x")).replace(page(note("x")).find("commenting"), 10, "tagging"), false,
         "neither commenting nor linking"},
        {"an item without a target",
         page(R"({"type": "Annotation", "motivation": "linking", "body": {"id": "a/pano.txt"}})"), false,
         "has no target"},
        {"two of one id", page(note("x").insert(1, R"("id": "#1",)") + "," + note("y").insert(1, R"("id": "#1",)")),
         false, "Two annotations have the id '#1'"},
    };
    for (const Case& c : cases) {
        if (c.reason[0] == '\0') {
            EXPECT_NO_THROW(parse(c.text, c.remote)) << c.name;
            continue;
        }
        try {
            parse(c.text, c.remote);
            ADD_FAILURE() << c.name << " was read";
        } catch (const Error& e) {
            // Only a part of the message has to match, so its surrounding words may change. An
            // exception of a type other than Error is not caught here and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// Whatever a page, its server or its path holds, a message quotes it with its control
// bytes escaped: none reaches a terminal, and the escape shows what was there.
TEST(Annotations, messagesQuoteThePageWithItsControlsEscaped)
{
    const auto page = [](const std::string& motivation, const std::string& selector) {
        return R"({"type": "AnnotationPage", "items": [{"type": "Annotation", "motivation": ")" + motivation +
               R"(", "body": {"type": "TextualBody", "value": "x"}, "target": {"source": "pano.txt", "selector": )"
               R"({"type": "FragmentSelector", "value": ")" +
               selector + R"("}}}]})";
    };
    const testing::TempDir folder;
    const std::string strange = folder / "\x1b[2J";
    std::filesystem::create_directory(strange);
    // A lone brace is not complete JSON, so reading fails and the message has to name the path,
    // which holds the escape byte of the folder's name.
    testing::writeFile(strange + "/annotations.json", "{");
    struct Case {
        const char* what;
        std::function<void()> read;
        const char* shown;
    };
    testing::FakeHttpClient http;
    // The control bytes are in the failure text of the answer, not in a page, so this message
    // takes a different way to the reader than the parse errors do.
    http.descriptions["http://example.test/annotations.json"] = {false, 500, "", "HTTP 500 \x1b]0;T\x07"};
    const Case cases[] = {
        {"a selector", [&] { parse(page("commenting", "\\u001b[2J")); }, "'\\x1b[2J'"},
        {"a motivation", [&] { parse(page("\\u001b]0;T\\u0007", "xywh=1,2,3,4")); }, "'\\x1b]0;T\\x07'"},
        {"a member twice", [&] { parse(R"({"\u001b": 1, "\u001b": 2})"); }, "\"\\x1b\" appears twice"},
        {"the folder's name", [&] { annotationsBeside(strange + "/pano.txt", nullptr, {}, 10, 10); }, "/\\x1b[2J/"},
        {"the server's reason", [&] { annotationsBeside("http://example.test/pano.txt", &http, {}, 10, 10); },
         "HTTP 500 \\x1b]0;T\\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            c.read();
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            message = e.what();
        }
        // The cast matters where char is signed: bytes of UTF-8 from 0x80 up would be negative
        // there and be taken for control bytes. Line breaks and tabs are below 0x20 as well, so
        // the message must be free of them too.
        EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20;
        })) << message;
        EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    }
}

// The annotations.json beside a panorama on disk is read only when it is a regular
// file: a named pipe is refused at once, as a file too large is, with its own size.
TEST(Annotations, besideAPanoramaOnDiskAPipeOrAFileTooLargeIsRefusedWithItsReason)
{
    const testing::TempDir folder;
    const std::string pipe = folder / "piped/annotations.json";
    std::filesystem::create_directories(folder / "piped");
    testing::makePipe(pipe);
    // Two braces and 3000065 blanks make the 3000067 bytes that the message must give, which shows
    // that the true size is reported and not just where reading stopped.
    testing::writeFile(folder / "large/annotations.json", "{" + std::string(3000065, ' ') + "}");
    const struct {
        const char* folder;
        std::string message;
    } cases[] = {
        {"piped", "Cannot read " + pipe + ": not a regular file (a pipe or a device)"},
        {"large",
         folder / "large/annotations.json" + ": The annotations have 3000067 bytes, more than the 1048576 read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string message;
        // Opening a named pipe for reading normally waits until something opens it for writing.
        // The call therefore runs under a helper that reports whether it came back with no writer
        // present.
        EXPECT_TRUE(testing::returnsWithoutAWriter(pipe, [&] {
            try {
                annotationsBeside(folder / c.folder + "/pano.txt", nullptr, {}, 100, 100);
                ADD_FAILURE() << "read";
            } catch (const Error& e) {
                message = e.what();
            }
        }));
        EXPECT_EQ(message, c.message);
    }
}

TEST(Annotations, areasOutsideThePanoramaAreRefused)
{
    // Answers true only for the error about lying outside the panorama. Acceptance and an error
    // for some other reason both give false.
    const auto refused = [](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        AnnotationPage page;
        page.items.push_back(Annotation{});
        page.items.back().x = x;
        page.items.back().y = y;
        page.items.back().w = w;
        page.items.back().h = h;
        try {
            checkAnnotations(page, 400, 200);
            return false;
        } catch (const Error& e) {
            return std::string(e.what()).find("outside the panorama of 400 x 200") != std::string::npos;
        }
    };
    // A point must lie on a pixel, so x = 399 is the last column of 400 and x = 400 is refused
    // even with no width. An area may end exactly at the edge, 0 + 400 = 400, but 1 + 400 = 401 is
    // too far.
    EXPECT_FALSE(refused(399, 199, 0, 0));
    EXPECT_TRUE(refused(400, 0, 0, 0));
    EXPECT_TRUE(refused(0, 200, 0, 0));
    EXPECT_FALSE(refused(0, 0, 400, 200));
    EXPECT_TRUE(refused(1, 0, 400, 200));
    EXPECT_TRUE(refused(0, 1, 400, 200));
}

TEST(Annotations, htmlInANoteIsKeptAsItsCharacters)
{
    // The raw string keeps the backslashes before the quotation marks, so this is the text as JSON
    // holds it. The value read must be the same without them.
    const std::string text = R"(<script>alert(1)</script><b>bold?</b> &amp; <a href=\"javascript:x()\">x</a>)";
    const std::string page =
        R"({"type": "AnnotationPage", "items": [{"type": "Annotation", "motivation": "commenting", )"
        R"("body": {"type": "TextualBody", "value": ")" +
        text +
        R"("}, "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector", )"
        R"("value": "xywh=1,1,0,0"}}}]})";
    const AnnotationPage read = parse(page);
    EXPECT_EQ(read.items[0].text, "<script>alert(1)</script><b>bold?</b> &amp; <a href=\"javascript:x()\">x</a>");
    const std::string written = annotationsJson(read, 10, 10, Planar, 0);
    // Finding the same spelling in the output shows that the writer escapes the quotation marks
    // but leaves <, > and & alone, and does not turn them into HTML entities.
    EXPECT_NE(written.find(text), std::string::npos) << written;
    EXPECT_EQ(parse(written).items[0].text, read.items[0].text);
}

TEST(Annotations, linksResolveAgainstThePagesAddress)
{
    struct Case {
        const char* page;
        const char* link;
        const char* resolved;
    };
    // Web addresses have their dot segments resolved, and surplus .. steps stop at the root of the
    // host: four of them from /a/ still give /x/pano.txt. The query of the page is dropped while
    // that of the link is kept. Paths on disk are only joined, so .. stays in them.
    const Case cases[] = {
        {"https://example.org/tours/harbour/annotations.json", "../quay/pano.txt",
         "https://example.org/tours/quay/pano.txt"},
        {"https://example.org/tours/harbour/annotations.json?v=2", "pano.txt",
         "https://example.org/tours/harbour/pano.txt"},
        {"https://example.org/a/annotations.json", "/iiif/pic/info.json", "https://example.org/iiif/pic/info.json"},
        {"https://example.org/a/annotations.json", "//cdn.example.org/x.dzi", "https://cdn.example.org/x.dzi"},
        {"https://example.org/a/annotations.json", "../../../../x/pano.txt", "https://example.org/x/pano.txt"},
        {"https://example.org/a/annotations.json", "./b/./c.html?q=1#top", "https://example.org/a/b/c.html?q=1#top"},
        {"http://example.org:8080", "pano.txt", "http://example.org:8080/pano.txt"},
        {"https://example.org/a/annotations.json", "http://other.org/pano.txt", "http://other.org/pano.txt"},
        {"/data/tours/harbour/annotations.json", "../quay/pano.txt", "/data/tours/harbour/../quay/pano.txt"},
        {"/data/tours/harbour/annotations.json", "/data/x/pano.txt", "/data/x/pano.txt"},
        {"annotations.json", "next/info.json", "next/info.json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveLink(c.page, c.link), c.resolved) << c.page << " + " << c.link;

    // The last part of the path decides, without regard to case and with any query left out. It
    // must be the whole name, so notpano.txt does not count, and .dzi needs a name before it.
    for (const char* url : {"pano.txt", "../a/pano.txt", "https://x.org/iiif/pic/info.json", "x.dzi",
                            "https://x.org/z/ImageProperties.xml?v=1", "a/PANO.TXT"})
        EXPECT_TRUE(linksPanorama(url)) << url;
    for (const char* url : {"https://x.org/", "notpano.txt", "https://x.org/info.json.html", ".dzi", "a.dzi.html"})
        EXPECT_FALSE(linksPanorama(url)) << url;
}

TEST(Annotations, savedWholeBesideThePanorama)
{
    const testing::TempDir folder;
    const AnnotationPage page = parse(Hand_written);
    saveAnnotations(folder / "annotations.json", page, 4000, 2000, Spherical, 0);
    EXPECT_EQ(testing::fileText(folder.path() / "annotations.json"), annotationsJson(page, 4000, 2000, Spherical, 0));
    // A folder that does not exist is not created for the file; the failure is reported as a
    // WriteError.
    EXPECT_THROW(saveAnnotations(folder / "missing/annotations.json", page, 4000, 2000, Spherical, 0), WriteError);
}

TEST(Annotations, aPageTooLargeToReadBackIsNotWritten)
{
    const testing::TempDir folder;
    const std::string path = folder / "annotations.json";
    // Puts a good page in place first, so that the end of the test can show it is still there,
    // byte for byte, after the refused save.
    testing::writeFile(path, Hand_written);
    AnnotationPage page;
    Annotation note;
    note.text = std::string(Longest_annotation_text, 'x');
    // Each note within the bounds, together more than a reader takes.
    page.items.assign(Largest_annotation_page / Longest_annotation_text + 1, note);
    try {
        saveAnnotations(path, page, 4000, 2000, Spherical, 0);
        FAIL() << "written";
    } catch (const WriteError& error) {
        EXPECT_NE(std::string(error.what()).find("more than the 1048576 read"), std::string::npos) << error.what();
    }
    EXPECT_EQ(testing::fileText(path), Hand_written);
}

} // namespace
} // namespace pano
