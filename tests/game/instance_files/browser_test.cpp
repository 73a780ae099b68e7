/*
 * Exercises listing, opening and previewing the files of one game instance against a real
 * temporary directory. The fixture writes files below instance 1, and each test then calls the
 * browser functions by section and compares names, folders, preview contents or exact error
 * messages. Files accumulate within a test, so later expectations include what earlier steps
 * wrote. The small gzip and PNG builders supply valid compressed input without stored sample
 * files.
 */
#include "game/instance_files/browser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "game/image_http/raster.h"
#include "support/temp_dir.h"

namespace vantor::game::instance_files {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Success becomes "ok", so an unexpected success shows up as a plain text mismatch instead of an
// access to a missing error.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("ok") : r.error().full_text();
}

// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own wrapper.
// The buffer is sized from deflateBound, so a single Z_FINISH call can complete the stream, and
// total_out then trims the unused tail.
std::string gzip(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string png_of(uint32_t width, uint32_t height) {
  image_http::Raster r;
  r.width = width;
  r.height = height;
  r.channels = 3;
  // Three samples per pixel, all 200, give a uniform grey image. Widening to size_t first keeps
  // the product from wrapping in 32 bits.
  r.samples.assign(size_t{width} * height * 3, 200);
  return *image_http::encode_png(r);
}

// Gives each test a fresh data directory holding instance 1. `data` is initialised from `dir` and
// so must stay declared after it, and `cancel` is shared by the calls in a test, so setting it
// affects the ones that follow.
class Browser : public ::testing::Test {
 protected:
  void put(const std::string& rel, const std::string& bytes) { dir.write("data/instances/1/" + rel, bytes); }
  Result<InstanceFileListing> list(InstanceFileSection s) { return list_instance_files(data, 1, s, cancel); }
  std::vector<std::string> names(InstanceFileSection s) {
    std::vector<std::string> out;
    // The listing is kept in a local because looping straight over the items of a temporary result
    // could leave the loop reading destroyed data.
    const InstanceFileListing listing = list(s).value();
    for (const auto& i : listing.items) out.push_back(i.name);
    return out;
  }
  // Only the instance folder is resolved, so it must already exist, while `rel` may name a missing
  // file, as the gone.log case needs.
  fs::path canonical(const std::string& rel) { return fs::canonical(data / "instances/1") / rel; }
  test::TempDir dir;
  fs::path data = dir / "data";
  CancelFlag cancel;
};

TEST_F(Browser, SectionsListWhatTheGameMade) {
  // This write also creates the instance folder, while `game` does not exist yet. In that state
  // listing worlds succeeds with no items, but opening a section folder reports that it has not
  // been created.
  put("launcher.log", "launcher");
  EXPECT_THAT(names(InstanceFileSection::Logs), ElementsAre("launcher.log"));
  EXPECT_EQ(*list(InstanceFileSection::Logs)->folder, fs::canonical(data / "instances/1"));
  EXPECT_TRUE(list(InstanceFileSection::Worlds)->items.empty());
  for (auto s : {InstanceFileSection::Worlds, InstanceFileSection::Screenshots, InstanceFileSection::Servers})
    EXPECT_EQ(error_of(open_instance_file_item(data, 1, s, std::nullopt, cancel)),
              "This instance has not created this folder yet");

  // Among the wanted files are entries the listings must skip: a rotated `debug.log.1`, a gif,
  // directories named like files, a plain file among the worlds, and a symlink to a world.
  put("game/logs/latest.log.gz", "x");
  put("game/logs/debug.log.1", "x");
  put("game/logs/B.log", "x");
  put("game/crash-reports/crash.txt", "x");
  put("game/screenshots/Shot.PNG", "x");
  put("game/screenshots/a.WebP", "x");
  put("game/screenshots/a.gif", "x");
  fs::create_directories(data / "instances/1/game/screenshots/x.png");
  put("game/servers.dat", "x");
  put("game/servers.txt", "x");
  fs::create_directories(data / "instances/1/game/servers.json");
  fs::create_directories(data / "instances/1/game/saves/World");
  put("game/saves/file.txt", "not a world");
  fs::create_directory_symlink(data / "instances/1/game/saves/World", data / "instances/1/game/saves/Linked");
  EXPECT_THAT(names(InstanceFileSection::Logs),
              ElementsAre("crash-reports/crash.txt", "launcher.log", "logs/B.log", "logs/latest.log.gz"));
  // `a.WebP` comes before `Shot.PNG`, so sorting ignores case (byte order would put the capital S
  // first), and extensions match in any case.
  EXPECT_THAT(names(InstanceFileSection::Screenshots), ElementsAre("a.WebP", "Shot.PNG"));
  EXPECT_THAT(names(InstanceFileSection::Servers), ElementsAre("servers.dat", "servers.txt"));
  EXPECT_THAT(names(InstanceFileSection::Worlds), ElementsAre("World"));
  EXPECT_EQ(*list(InstanceFileSection::Servers)->folder, canonical("game"));
  // Opening a file yields the folder that contains it, not the file's own path.
  EXPECT_EQ(open_instance_file_item(data, 1, InstanceFileSection::Logs, canonical("game/logs/B.log"), cancel).value(),
            canonical("game/logs"));
  EXPECT_EQ(error_of(open_instance_file_item(data, 1, InstanceFileSection::Logs, canonical("game/logs/gone.log"), cancel)),
            "The selected item is no longer available. Refresh this list.");
  EXPECT_EQ(error_of(list_instance_files(data, 0, InstanceFileSection::Logs, cancel)), "Invalid instance ID");
  // Comes last because the flag stays set and would make later listings fail as well.
  cancel.cancel();
  EXPECT_EQ(error_of(list(InstanceFileSection::Logs)), "Preview cancelled");
}

TEST_F(Browser, ListingsStopAtTheirLimits) {
  for (int i = 0; i < 1000; ++i) fs::create_directories(data / "instances/1/game/saves" / ("w" + std::to_string(i)));
  // Exactly 1000 entries still count as complete; with 1200 the list stays at 1000 items and
  // `truncated` is set.
  auto exact = list(InstanceFileSection::Worlds);
  EXPECT_EQ(exact->items.size(), 1000u);
  EXPECT_FALSE(exact->truncated);
  for (int i = 1000; i < 1200; ++i) fs::create_directories(data / "instances/1/game/saves" / ("w" + std::to_string(i)));
  auto many = list(InstanceFileSection::Worlds);
  EXPECT_EQ(many->items.size(), 1000u);
  EXPECT_TRUE(many->truncated);
}

TEST_F(Browser, PreviewsOfLogsAndScreenshots) {
  // At 600 KiB the text exceeds the 512 KiB preview limit, so the markers at either end show which
  // part was kept.
  const std::string big(600 * 1024, 'a');
  const std::string tail_marker = "END";
  put("game/logs/plain.log", big + tail_marker);
  put("game/logs/zipped.log.gz", gzip("START" + big));
  put("game/logs/latest.log.GZ", "plain text really\0here");
  // The explicit length of 7 keeps the zero byte in the string; the preview then drops it and
  // joins the two words.
  put("game/logs/small.log", std::string("one\0two", 7));
  auto preview = [&](InstanceFileSection s, const std::string& rel) {
    return preview_instance_file(data, 1, s, canonical(rel), cancel);
  };
  auto plain = std::get<TextPreview>(preview(InstanceFileSection::Logs, "game/logs/plain.log").value());
  EXPECT_TRUE(plain.limited);
  EXPECT_TRUE(plain.text.starts_with("[Preview limited to last 512 KiB]\n\naaa"));
  EXPECT_TRUE(plain.text.ends_with("END"));
  // 512 KiB is 524288 bytes, and the notice takes 33 characters plus two newlines, which makes the
  // extra 35.
  EXPECT_EQ(plain.text.size(), 524288u + 35);
  // A compressed log keeps its beginning rather than its end, so START survives here where the
  // plain log kept END.
  auto zipped = std::get<TextPreview>(preview(InstanceFileSection::Logs, "game/logs/zipped.log.gz").value());
  EXPECT_TRUE(zipped.limited);
  EXPECT_TRUE(zipped.text.starts_with("[Preview limited to first 512 KiB]\n\nSTART"));
  auto upper = std::get<TextPreview>(preview(InstanceFileSection::Logs, "game/logs/latest.log.GZ").value());
  EXPECT_EQ(upper.text, "plain text really");
  auto small = std::get<TextPreview>(preview(InstanceFileSection::Logs, "game/logs/small.log").value());
  EXPECT_EQ(small.text, "onetwo");
  EXPECT_FALSE(small.limited);

  put("game/screenshots/wide.png", png_of(100, 50));
  auto image = std::get<ImagePreview>(preview(InstanceFileSection::Screenshots, "game/screenshots/wide.png").value());
  const image_http::DecodeLimits limits{4096, 4096, 1 << 26};
  auto decoded = image_http::decode_png(image.png, limits);
  ASSERT_TRUE(decoded);
  // The 100 x 50 image is scaled up by 15.36 to a width of 1536, and the same factor takes the
  // height to 768, keeping the 2:1 shape.
  EXPECT_EQ(decoded->width, 1536u);
  EXPECT_EQ(decoded->height, 768u);
  // One pixel over the 8192 limit in width alone is enough for refusal.
  put("game/screenshots/huge.png", png_of(8193, 1));
  EXPECT_THAT(error_of(preview(InstanceFileSection::Screenshots, "game/screenshots/huge.png")),
              HasSubstr("within 8192 x 8192 pixels"));
  put("game/screenshots/fake.jpg", png_of(10, 10));
  EXPECT_TRUE(preview(InstanceFileSection::Screenshots, "game/screenshots/fake.jpg")) << "recognised by its bytes";

  // The log exists, but it does not belong to the screenshots section, so it gets the same message
  // as a file that has vanished.
  EXPECT_EQ(error_of(preview(InstanceFileSection::Screenshots, "game/logs/plain.log")),
            "The selected file is no longer available. Refresh this list.");
  fs::create_directories(data / "instances/1/game/saves/W");
  EXPECT_EQ(error_of(preview(InstanceFileSection::Worlds, "game/saves/W")), "Choose a file to preview");
  // The file exists and is listed in its section, yet server files can only be opened, not
  // previewed.
  put("game/servers.dat", "x");
  EXPECT_EQ(error_of(preview(InstanceFileSection::Servers, "game/servers.dat")),
            "This section provides file access rather than a document preview");
}

}  // namespace
}  // namespace vantor::game::instance_files
