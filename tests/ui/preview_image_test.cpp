// The image client against a loopback image host, and the SVG checks that run before anything
// is drawn.
#include "ui/content/preview_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/cancel_flag.h"
#include "game/image_http/raster.h"
#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "test_application.h"
#include "ui/app.h"
#include "ui/content/svg_preview.h"
#include "ui/model/view_workers.h"

namespace vantor::ui::content {
namespace {

using ::testing::HasSubstr;

// Builds the number from its most significant byte, the order PNG stores its integers in: 00 00 06
// 00 gives 1536. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended
// over the bytes already shifted in. The caller must make sure four bytes exist from `at`.
uint32_t be32_at(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Turns either outcome into one string, so a table row can expect a size or a refusal in the same
// field. The offsets follow from the PNG layout: 8 bytes of signature, then the header chunk's
// 4-byte length and 4-byte type, put the width at 16 and the height at 20.
std::string svg_size(const std::string& source) {
  auto png = svg_preview_png(source);
  if (!png) return png.error().full_text();
  return std::to_string(be32_at(*png, 16)) + "x" + std::to_string(be32_at(*png, 20));
}

// `size` is pasted in as raw attributes and `body` as raw markup, with nothing escaped. That is
// how the cases below can pass a viewBox alone or a byte that is not UTF-8.
std::string svg(const std::string& size, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' " + size + ">" + body + "</svg>";
}

std::string repeated(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The root element is a level of its own, so 31 groups make a document of 32 levels.
std::string nested_groups(size_t levels) {
  return repeated("<g>", levels) + repeated("</g>", levels);
}

// A document of exactly `bytes` bytes, padded with a comment.
std::string padded(size_t bytes) {
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><!--";
  const std::string tail = "--></svg>";
  // `bytes` must be at least the length of head and tail together: the subtraction is unsigned and
  // would wrap around to a huge padding for less.
  return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

TEST(SvgPreviewTest, EveryLimitIsCheckedBeforeDrawing) {
  test_app::ensure_application();
  const std::string square = "width='10' height='10'";
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  };
  // Most limits come as a pair, the last value accepted and the first refused. The counts include
  // what surrounds the repeated part: 4095 groups and the root are 4096 nodes, and the leading M0
  // 0 takes one path command, so kMaxSvgPathCommands - 1 further ones reach the limit. Scaling
  // keeps the proportions: 4096 x 10 shrinks by 1536 / 4096 = 0.375, and the height of 3.75 comes
  // out as 4.
  std::vector<Case> cases = {
      {"kept at its size", svg("width='100' height='50'", "<rect width='100' height='50'/>"),
       "100x50"},
      {"scaled to fit", svg("width='4096' height='10'", ""), "1536x4"},
      {"view box alone", svg("viewBox='0 0 30 20'", ""), "30x20"},
      {"one half past the side limit", svg("width='4096.5' height='10'", ""),
       "SVG exceeds the 4096-pixel preview limit"},
      {"gradient without effects",
       svg(square,
           "<defs><linearGradient id='g'><stop offset='0' stop-color='red'/></linearGradient>"
           "</defs><rect width='10' height='10' fill='url(#g)'/>"),
       "10x10"},
      {"embedded picture", svg(square, "<image href='data:image/png;base64,AAAA'/>"),
       "Nested SVG images are not previewed"},
      {"document type", "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'b'>]>" + svg(square, ""),
       "SVG documents with a document type definition are not previewed"},
      {"source at the limit", padded(kMaxSvgBytes), "4x4"},
      {"source one byte past", padded(kMaxSvgBytes + 1), "SVG exceeds the 512 KiB preview limit"},
      {"32 levels", svg(square, nested_groups(31)), "10x10"},
      {"33 levels", svg(square, nested_groups(32)), "SVG exceeds preview nesting limit"},
      {"4096 nodes", svg(square, repeated("<g/>", 4095)), "10x10"},
      {"4097 nodes", svg(square, repeated("<g/>", 4096)), "SVG exceeds preview node limit"},
      {"text at the limit", svg(square, "<text>" + std::string(8192, 'a') + "</text>"), "10x10"},
      {"text one byte past", svg(square, "<text>" + std::string(8193, 'a') + "</text>"),
       "SVG exceeds preview text limit"},
      {"path commands at the limit",
       svg(square, "<path d='M0 0" + repeated("h1", kMaxSvgPathCommands - 1) + "'/>"), "10x10"},
      {"path commands one past",
       svg(square, "<path d='M0 0" + repeated("h1", kMaxSvgPathCommands) + "'/>"),
       "SVG exceeds preview path complexity"},
      {"not UTF-8", svg(square, "<text>\xff</text>"), "SVG is not valid UTF-8"},
      {"empty canvas", svg("width='0' height='10'", ""), "Image has invalid dimensions"},
  };
  // The bare element is enough for a refusal: it has no attributes and refers to nothing.
  for (const char* element : {"use", "mask", "tref", "filter", "marker", "pattern"})
    cases.push_back(
        {element, svg(square, std::string("<") + element + "/>"),
         std::string("SVG ") + element + " elements are not supported in image previews"});
  // Layers on a 1536-pixel canvas: the canvas takes three of its size, each layer one of
  // 1540 x 1540, a clipped one three, so four layers fit and a fifth does not.
  const std::string full = "width='1536' height='1536'";
  // In pixels, the canvas takes 3 x 1536 x 1536 = 7,077,888 and a layer 1540 x 1540 = 2,371,600.
  // Four layers bring the sum to 16,564,288, which passes; a fifth brings it to 18,935,888, which
  // does not.
  const std::string clip = "<clipPath id='c'><rect width='5' height='5'/></clipPath>";
  const std::string budget = "SVG exceeds the preview layer budget";
  // Each entry is a different way to ask for one layer: an attribute, a percentage, a style with
  // spaces and !important, or a class. The ids m and f are defined nowhere in these documents, and
  // the references count all the same.
  const std::pair<const char*, std::string> layered[] = {
      {"opacity", "<g opacity='0.5'/>"},
      {"opacity in percent", "<g opacity='50%'/>"},
      {"style opacity", "<rect style='fill: red; opacity: .9 !important'/>"},
      {"mask", "<g mask='url(#m)'/>"},
      {"filter", "<g style='filter:url(#f)'/>"},
      {"blend mode", "<g mix-blend-mode='multiply'/>"},
      {"isolation", "<g style='isolation:isolate'/>"},
      {"style sheet class after its elements", "<rect class='a half'/>"},
  };
  for (const auto& [what, element] : layered) {
    // The sheet goes into every document, but only the class entry matches it. It stands after the
    // elements, so their opacity is not known until the whole document has been read. The rule
    // inside the comment must be skipped, the selector list split at its comma, and `half` found
    // as the second of two class names.
    const std::string sheet = "<style>/* .half{opacity:1} */ g.x, .half { opacity: 0.5 }</style>";
    cases.push_back({what, svg(full, clip + repeated(element, 4) + sheet), "1536x1536"});
    cases.push_back({what, svg(full, clip + repeated(element, 5) + sheet), budget});
  }
  // The first two rows use five elements, one more than the budget allows, so they pass only if
  // none of them counts as a layer. Values such as opacity 1 or 100% change nothing, and a comment
  // left open swallows the rest of its sheet with the .half rule. A clip and one layer weigh 3 +
  // 1, the same as the four layers above; a clip and two weigh five and are refused.
  const std::vector<Case> more = {
      {"no layer",
       svg(full, repeated("<g opacity='1' mix-blend-mode='normal' isolation='auto' "
                          "clip-path='none' style='opacity:100%'/>",
                          5)),
       "1536x1536"},
      {"style sheet comment left open",
       svg(full,
           "<style>g{fill:red} /* .half{opacity:.5}</style>" + repeated("<rect class='half'/>", 5)),
       "1536x1536"},
      {"a clip and a layer fit", svg(full, clip + "<g clip-path='url(#c)'/><g opacity='0.5'/>"),
       "1536x1536"},
      {"a clip counts three",
       svg(full, clip + "<g clip-path='url(#c)'/>" + repeated("<g opacity='0.5'/>", 2)), budget},
      {"clipped shape", svg(square, clip + "<rect width='9' height='9' clip-path='url(#c)'/>"),
       "10x10"},
      {"clip on a clip", svg(square, "<clipPath id='d' clip-path='url(#c)'><rect/></clipPath>"),
       "Nested SVG clips exceed preview limits"},
      {"clip on a clip by style",
       svg(square, "<clipPath id='d' style='clip-path: url(#c)'><rect/></clipPath>"),
       "Nested SVG clips exceed preview limits"},
      {"layer inside a clip",
       svg(square, "<clipPath id='d'><g><rect opacity='0.5'/></g></clipPath>"),
       "Nested SVG clip surfaces exceed preview limits"},
      {"clipped shape inside a clip",
       svg(square, "<clipPath id='d'><rect clip-path='url(#c)'/></clipPath>"),
       "Nested SVG clip surfaces exceed preview limits"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
  // which row it was.
  for (const Case& c : cases) EXPECT_EQ(svg_size(c.source), c.expected) << c.name;

  // Text keeps only what the built-in font can draw, so the renderer never falls back to
  // another font of the system.
  init_launcher_resources();
  // Characters are removed, not replaced: the two ideographs go while the spaces on both sides
  // stay, which leaves two spaces in a row. A text with nothing drawable becomes empty, and the
  // Greek letters and the arrow are kept.
  const std::pair<std::string, std::string> texts[] = {
      {"caf\u00e9 \u6f22\u5b57 ok", "caf\u00e9  ok"},
      {"\U0001F600", ""},
      {"\u0393\u03b1\u2192", "\u0393\u03b1\u2192"},
  };
  for (const auto& [text, drawn] : texts) {
    auto source = svg_render_source(svg(square, "<text x='1' y='9'>" + text + "</text>"));
    ASSERT_TRUE(source) << source.error().full_text();
    // The match includes the closing bracket before the text and the end tag after it, so a
    // leftover character at either end would fail it.
    EXPECT_THAT(*source, HasSubstr(">" + drawn + "</text>")) << text;
    EXPECT_EQ(svg_size(svg(square, "<text x='1' y='9'>" + text + "</text>")), "10x10");
  }
  // So does text in an element the walk does not count as text, which the renderer draws.
  auto area = svg_render_source(svg(square, "<textArea>caf\u00e9 \u6f22\u5b57 ok</textArea>"));
  ASSERT_TRUE(area) << area.error().full_text();
  EXPECT_THAT(*area, HasSubstr(">caf\u00e9  ok</textArea>"));

  // Whatever weight or slant a text asks for, it is drawn with one of the two built-in faces:
  // the system's other faces of the family (a black, an italic) never reach a preview.
  auto drawn = [&](const std::string& attributes, const std::string& defs = "") {
    auto png = svg_preview_png(svg("width='240' height='60'",
                                   defs + "<text x='4' y='44' font-size='36' font-family='Inter' " +
                                       attributes + ">Vantor</text>"));
    // An error comes back as text in place of the picture. If drawing failed the same way for
    // every call, the two reference pictures would be equal and the EXPECT_NE below would report
    // it.
    return png ? *png : png.error().full_text();
  };
  // These two pictures are the references for the rest of the test. The later ones are compared
  // with them byte for byte, so any other face shows up as a difference.
  const std::string regular = drawn(""), semibold = drawn("font-weight='600'");
  EXPECT_NE(regular, semibold);
  // Heavy weights end at the semibold face and light ones at the regular. The slant is dropped:
  // italic alone gives the regular picture, and oblique with weight 800 the semibold one.
  const std::pair<const char*, const std::string*> faces[] = {
      {"font-weight='900'", &semibold},
      {"font-weight='bold'", &semibold},
      {"font-weight='100'", &regular},
      {"font-style='italic'", &regular},
      {"style='font-weight: 800; font-style: oblique'", &semibold},
  };
  for (const auto& [attributes, as] : faces) EXPECT_EQ(drawn(attributes), *as) << attributes;
  // Families and weights from other places: a family the system has, a style sheet, names in
  // another case, and a font of the document's own. Each text comes out in one of the two faces.
  const std::string sheet =
      "<style>.t { font-family: 'DejaVu Sans Mono', monospace; font-weight: 900 }</style>"
      "<font id='f' horiz-adv-x='1000'><font-face font-family='Inter' units-per-em='1000' "
      "ascent='800' descent='200'/><missing-glyph horiz-adv-x='1000' d='M0 0h900v700h-900z'/>"
      "<glyph unicode='V' horiz-adv-x='1000' d='M0 0h900v700h-900z'/></font>";
  // `drawn` already sets the family Inter as an attribute, which a style or a class overrides in
  // CSS. The last entry keeps Inter, the family that the document's own font also claims; its V is
  // a plain block, so using that glyph would match neither reference.
  for (const char* attributes :
       {"style='font-family: DejaVu Serif; font-weight: 900'", "class='t'",
        "style='FONT-FAMILY: serif; FONT-WEIGHT: 900'", "font-weight='300'"}) {
    // Compared as a whole: a difference would only print two pictures' bytes.
    const std::string png = drawn(attributes, sheet);
    // Either face will do here, since the point is only that no third one appears.
    EXPECT_TRUE(png == regular || png == semibold) << attributes;
  }
}

// One path of `segments` segments whose ends spread over a 1536-pixel canvas, segment i
// ending at (37i mod 1536, 91i mod 1536).
std::string spread_path(size_t segments, const std::string& attributes) {
  // The opening move is not counted in `segments`. The product is taken before the remainder:
  // segment 50 ends at 1850 mod 1536 = 314 across and 4550 mod 1536 = 1478 down.
  std::string d = "M0 0";
  for (size_t i = 1; i <= segments; ++i)
    d += " L" + std::to_string(37 * i % 1536) + " " + std::to_string(91 * i % 1536);
  return "<path d='" + d + "' " + attributes + "/>";
}

// What the walk cannot see, drawing does: dashes, bounds in output pixels and the stop.
TEST(SvgPreviewTest, DrawingIsHeldToTheLimitsOfWhatItDraws) {
  test_app::ensure_application();
  const std::string square = "width='10' height='10'", full = "width='1536' height='1536'";
  const std::string complexity = "SVG exceeds preview path complexity";
  const std::string bounds = "SVG layer bounds exceed preview limits";
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  };
  // A single dash length serves as the gap too, so .001 along 1500 pixels makes 750,000 dashes,
  // while '4 2' makes 250. Bounds are measured without cutting at the canvas, which is why a
  // 10-pixel picture can fail them. The shape at -70000 is one pixel wide, so its place counts as
  // well as its size, and the pair at -40000 and 40000 spans 80,001 pixels together. The last row
  // is measured after scaling by 0.375 and fits.
  const Case cases[] = {
      // Coordinate pairs after one command letter are segments each.
      {"implicit pairs at the limit",
       svg(square, "<path d='M0 0 L" + repeated(" 1 1", kMaxSvgPathCommands - 1) + "'/>"), "10x10"},
      {"implicit pairs one past",
       svg(square, "<path d='M0 0 L" + repeated(" 1 1", kMaxSvgPathCommands) + "'/>"), complexity},
      {"a few dashes", svg(full, "<path d='M0 9 h1500' stroke='red' stroke-dasharray='4 2'/>"),
       "1536x1536"},
      {"dashes a thousandth long",
       svg(full, "<path d='M0 9 h1500' stroke='red' stroke-dasharray='.001'/>"), complexity},
      {"dashed stroke across the canvas",
       svg(full, spread_path(2000,
                             "fill='none' stroke='red' stroke-width='3' "
                             "stroke-dasharray='0.5'")),
       complexity},
      {"dashes set by a style",
       svg(full, "<path d='M0 9 h1500' style='stroke: red; stroke-dasharray: .001'/>"), complexity},
      // Each shape and the whole drawing, in output pixels, at most 65,536 a side.
      {"65,536 wide", svg(square, "<rect width='65536' height='5'/>"), "10x10"},
      {"70,000 wide", svg(square, "<rect width='70000' height='5'/>"), bounds},
      {"scaled far past the canvas",
       svg(square, "<g transform='scale(1e30)'><rect width='1' height='1'/></g>"), bounds},
      {"far to the left", svg(square, "<rect x='-70000' width='1' height='1'/>"), bounds},
      {"two shapes too far apart",
       svg(square,
           "<rect x='-40000' width='1' height='1'/><rect x='40000' width='1' "
           "height='1'/>"),
       bounds},
      {"scaled down to fit",
       svg("width='4096' height='10' viewBox='0 0 4096 10'", "<rect width='4096' height='10'/>"),
       "1536x4"},
  };
  for (const Case& c : cases) EXPECT_EQ(svg_size(c.source), c.expected) << c.name;

  const std::string drawing = svg(full, spread_path(200, "fill='red'"));
  CancelFlag stopped;
  // Cancelled before drawing begins, so the outcome does not depend on timing.
  stopped.cancel();
  auto limited = [&](SvgDrawLimits limits) {
    auto png = svg_preview_png(drawing, limits);
    return png ? std::string("drawn") : png.error().full_text();
  };
  // The same drawing succeeds with default limits, so the two refusals after it come from the flag
  // and the time allowance alone.
  EXPECT_EQ(limited({}), "drawn");
  EXPECT_EQ(limited({&stopped}), "Operation cancelled");
  EXPECT_EQ(limited({nullptr, std::chrono::nanoseconds(0)}), "SVG preview took too long to draw");
}

// Two by two pixels of four channels need 16 samples, all 255 for opaque white. The width of 2 is
// what the tests recognize as "png 2" in a reply.
std::string tiny_png() {
  game::image_http::Raster r;
  r.width = 2;
  r.height = 2;
  r.channels = 4;
  r.samples.assign(16, 255);
  return *game::image_http::encode_png(r);
}

// Joins three kinds of threads: the server's handlers, the view workers that fetch and draw, and
// the test's own UI thread, where replies arrive. Handlers and test share only the two counters
// under `mutex`; replies need no lock because they are written and read on the UI thread. Waiting
// must go through QTest::qWaitFor, which runs the event loop that delivers them.
class ImageClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_app::ensure_application();
    server.server().Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(icon, "image/png");
    });
    server.server().Get("/missing.png",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The target comes from the query, so each test picks where the redirect leads.
    server.server().Get("/away", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    // Held until the test lets it go, so the requests in flight can be counted.
    server.server().Get(R"(/held/(\d+))", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++arrived;
      // Waiting gives up the lock, so further requests can be counted while this one is held. The
      // predicate looks at a counter, so a release made before the handler gets here is not lost.
      released.wait(lock, [&] { return releases > 0; });
      // Uses up one release, so release(1) lets exactly one held request go.
      --releases;
      res.set_content(icon, "image/png");
    });
    // Two hundred shapes, each drawn slowly by the test's pause.
    server.server().Get("/slow.svg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(svg("width='64' height='64'", repeated("<rect width='9' height='9'/>", 200)),
                      "image/svg+xml");
      std::lock_guard lock(mutex);
      ++arrived;
    });
    server.start();
    game::download::HttpTestOptions test;
    // Requests keep the name of a public host, which is resolved to a public address, while the
    // connection itself goes to the fixture's server. Its certificate is accepted through the
    // extra CA file.
    test.extra_ca_file = vantor::test::test_ca_file();
    test.connect_to = {server.connect_to("cdn.modrinth.com")};
    test.resolve = {"cdn.modrinth.com=93.184.216.34"};
    set_preview_image_test_options(test);
  }
  void TearDown() override {
    // Far more than the handlers a test can leave waiting, so none stays blocked in its wait when
    // the server is stopped.
    release(100);
    // The released handlers use the fixture's members: they end before those do.
    server.stop();
    stop_view_workers();
    // Cleared only after the workers have ended, so no fetch in progress loses the test's routing
    // halfway.
    set_preview_image_test_options(std::nullopt);
  }
  // The count is added under the lock, which is dropped before the notification so that woken
  // handlers can take it at once. All of them are woken, and the predicate sends back those for
  // which no release is left.
  void release(int count) {
    {
      std::lock_guard lock(mutex);
      releases += count;
    }
    released.notify_all();
  }
  // A running total that never goes down, not the number of requests in flight.
  int arrivals() {
    std::lock_guard lock(mutex);
    return arrived;
  }
  // The reply of one request, waited for on the UI thread.
  struct Reply {
    bool done = false;
    std::string text;
  };
  // Returns at once with a reply that is filled in later. The callback shares ownership, so it
  // still writes to a live object if a failed ASSERT has already ended the test. Naming `context`
  // makes the callback run on that object's thread, the one the test waits on.
  std::shared_ptr<Reply> ask(ImageRequest request) {
    auto reply = std::make_shared<Reply>();
    PreviewImageClient::instance()
        .send_image_request(std::move(request))
        .then(&context, [reply](Result<std::string> png) {
          reply->done = true;
          reply->text = png ? "png " + std::to_string(be32_at(*png, 16)) : png.error().full_text();
        });
    return reply;
  }

  vantor::test::FakeHttpsServer server;
  std::string icon = tiny_png();
  // Created on the test's thread, which is what brings the replies there.
  QObject context;
  std::mutex mutex;
  std::condition_variable released;
  int arrived = 0;
  // Releases granted but not yet used by a held request.
  int releases = 0;
};

TEST_F(ImageClientTest, OnlyPublicGetRequestsAreFetched) {
  const size_t workers = view_worker_count();
  auto post = ask({"POST", "https://cdn.modrinth.com/icon.png"});
  // Checked before the other requests are sent, as a fetch may start a worker. An unchanged count
  // shows that the POST was refused without one.
  EXPECT_EQ(view_worker_count(), workers);
  auto plain = ask({"GET", "http://cdn.modrinth.com/icon.png"});
  auto fetched = ask({"GET", "https://cdn.modrinth.com/icon.png"});
  // The first address is acceptable and is fetched; the refusal comes from the private address it
  // redirects to, and so has a different text from the two above.
  auto redirected = ask({"GET", "https://cdn.modrinth.com/away?to=https://10.0.0.1/icon.png"});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return post->done && plain->done && fetched->done && redirected->done; }, 20000));
  EXPECT_EQ(post->text, kImageUrlRefused);
  EXPECT_EQ(plain->text, kImageUrlRefused);
  EXPECT_EQ(fetched->text, "png 2");
  EXPECT_THAT(redirected->text, HasSubstr("Invalid image redirect"));
}

TEST_F(ImageClientTest, AtMostFourRequestsFetchAtOnce) {
  std::vector<std::shared_ptr<Reply>> replies;
  for (int i = 0; i < 5; ++i)
    replies.push_back(ask({"GET", "https://cdn.modrinth.com/held/" + std::to_string(i)}));
  // Both halves are needed: four arrivals alone could also mean that the fifth request was merely
  // late, while the waiting count shows it is being held back.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return arrivals() == 4 && image_requests_waiting() == 1; }, 20000));
  EXPECT_EQ(arrivals(), 4);
  // One finished fetch frees one place, and the fifth request arrives in it. With the four
  // released next, that makes five releases for five requests.
  release(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals() == 5; }, 20000));
  release(4);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r->done; }); },
      20000));
  for (const auto& reply : replies) EXPECT_EQ(reply->text, "png 2");
}

// Quitting stops the workers and joins them: a fetch that the host holds and a draw of four
// seconds both end on the stop.
TEST_F(ImageClientTest, QuittingEndsPicturesInFlight) {
  // The pause runs for each shape, so the 200 shapes of /slow.svg take 200 x 20 ms = 4 seconds,
  // well over the one second allowed below.
  set_svg_shape_hook_for_test([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  auto fetching = ask({"GET", "https://cdn.modrinth.com/held/0"});
  auto drawing = ask({"GET", "https://cdn.modrinth.com/slow.svg"});
  // The count rises in the handlers, so both requests have reached the host, though the picture
  // may still be on its way to being drawn.
  ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals() == 2; }, 20000));
  const auto start = std::chrono::steady_clock::now();
  stop_view_workers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Removed only once the workers are joined, so none of them can be calling it.
  set_svg_shape_hook_for_test(nullptr);
  // Joining the workers does not deliver the replies: they still need the event loop to run here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fetching->done && drawing->done; }, 20000));
  EXPECT_THAT(fetching->text, HasSubstr("Operation cancelled"));
  EXPECT_THAT(drawing->text, HasSubstr("Operation cancelled"));
}

TEST_F(ImageClientTest, ElementsShowThePictureOrTheirFallback) {
  QWidget parent;
  auto state = [](QWidget* w) { return w->property("image-state").toString().toStdString(); };
  QWidget* ready = project_image(&parent, "ready", "https://cdn.modrinth.com/icon.png", {32, 32});
  QWidget* refused =
      project_image(&parent, "refused", "http://cdn.modrinth.com/icon.png", {32, 32});
  QWidget* missing = project_image(&parent, "missing", "https://cdn.modrinth.com/missing.png",
                                   {64, 64}, ImageFallback::Unavailable);
  // Checked before the event loop has run, so an address that is refused must show its fallback at
  // once, without passing through a loading state that lasts.
  EXPECT_EQ(state(refused), "failed");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return state(ready) != "loading" && state(missing) != "loading"; }, 20000));
  EXPECT_EQ(state(ready), "ready");
  // The cast is unchecked and relies on project_image giving back a QLabel.
  EXPECT_FALSE(static_cast<QLabel*>(ready)->pixmap().isNull());
  EXPECT_EQ(state(missing), "failed");
  EXPECT_EQ(static_cast<QLabel*>(missing)->text(), "Image unavailable");
}

// The probe makes its previews with the launcher's own code and prints their size, or the
// refusal with a failing status.
TEST(ProbeImagePreviewTest, PrintsThePreviewSizeOrTheRefusal) {
  vantor::test::TempDir dir;
  // The longer side shrinks from 4096 to 1536, a factor of 0.375, so 2048 becomes the 768 expected
  // below.
  dir.write("wide.svg", svg("width='4096' height='2048'", ""));
  dir.write("use.svg", svg("width='4' height='4'", "<use/>"));
  auto run = [&](const std::string& args) {
    // The offscreen platform lets the probe draw without a display. The paths in `args` are put in
    // single quotes by the callers, as the command goes through a shell.
    return vantor::test::run_probe("image preview " + args, "QT_QPA_PLATFORM=offscreen");
  };
  const auto wide =
      run("'" + (dir / "wide.svg").string() + "' --out '" + (dir / "wide.png").string() + "'");
  EXPECT_EQ(wide.status, 0) << wide.out;
  EXPECT_THAT(wide.out, HasSubstr("png 1536 768\n"));
  EXPECT_TRUE(std::filesystem::exists(dir / "wide.png"));
  // No output file is asked for, so the status and the message alone carry the refusal.
  const auto refused = run("'" + (dir / "use.svg").string() + "'");
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.out,
              HasSubstr("error: SVG use elements are not supported in image previews\n"));
}

}  // namespace
}  // namespace vantor::ui::content
