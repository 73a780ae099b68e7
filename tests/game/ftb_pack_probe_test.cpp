// The FTB forms of vantor-probe's pack commands against the loopback FTB API, and an FTB
// release prepared by the built engine on the machine's Java and imported as an instance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "game/download/verified_download.h"
#include "support/fake_ftb.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::test {
namespace {

namespace fs = std::filesystem;

// Drives the probe's pack commands against a loopback server and checks their printed text, exit
// status and the files they leave. The fixture registers search, pack, version and changelog
// answers together with the bytes of five files, then builds the options that send the probe to
// the fake server. Manifest entries are computed from the same bytes the server hands out, so size
// and SHA-1 agree with the download. The import and update tests keep their data folder inside a
// temporary directory that also serves as TMPDIR, so leftovers show up beside it.
std::string sha1(const std::string& bytes) {
  auto d = game::download::RunningDigest::start(game::download::DigestKind::Sha1);
  game::download::update_digest(d, std::span<const char>(bytes.data(), bytes.size()));
  return game::download::finish_digest_hex(d);
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Doubled braces are fmt's escape for literal ones, and the two raw strings join into one format.
// Values go in without JSON escaping, so callers must pass plain text with no quotes or
// backslashes.
std::string manifest_file(const std::string& path, const std::string& name,
                          const std::string& bytes, bool server_only, const std::string& project) {
  return fmt::format(
      R"({{"path":"{}","name":"{}","url":"https://edge.forgecdn.net/files/{}","sha1":"{}","size":{},)"
      R"("serveronly":{},"optional":false,"type":"mod","curseforge":{{"project":"{}","file":"9"}}}})",
      path, name, name, sha1(bytes), bytes.size(), server_only ? "true" : "false", project);
}

class FtbPackProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both searches in CatalogForms are answered from this one document, with an offset and
    // without.
    fake_.document(
        "/modpack/search/1000/detailed/?term=loop",
        ftb_success(R"("packs":[{"id":7,"name":"Loop Pack","installs":12,"specs":[]}])"));
    // The release time is in seconds since 1970: 86400 is exactly one day, which the show command
    // prints as 1970-01-02.
    fake_.document("/modpack/7", ftb_success(R"("id":7,"name":"Loop Pack","synopsis":"S","specs":[],
        "art":[{"type":"square","url":"https://img/icon.png"}],
        "versions":[{"id":70,"name":"1.2.0","type":"release","released":86400}])"));
    fake_.document("/modpack/7/70/changelog", ftb_success(R"("content":"Line one\nLine two")"));
    std::string files;
    // The folder is given once as "mods/" and otherwise without a slash; both forms must lead to
    // paths like mods/a.jar. The three entries marked true are server-only and account for the 3
    // in the skip warning.
    const std::vector<std::tuple<std::string, std::string, bool>> entries = {
        {"mods/", "a.jar", false},
        {"config", "b.toml", false},
        {"mods", "s1.jar", true},
        {"mods", "s2.jar", true},
        {"mods", "s3.jar", true}};
    // Incremented before use, so a.jar belongs to project 101, b.toml to 102 and the server-only
    // jars to 103 to 105. The later tests rely on 101 and 102.
    int project = 100;
    for (const auto& [path, name, server] : entries) {
      const std::string bytes = "bytes of " + name;
      // Server-only files are served as well, so their absence after an import comes from skipping
      // them and not from a failed download.
      fake_.file("/files/" + name, bytes);
      files += (files.empty() ? "" : ",") +
               manifest_file(path, name, bytes, server, std::to_string(++project));
    }
    // Registered after the loop because the finished file list is spliced into it. The specs come
    // back as the memory warning, 4096 and 6144 MiB.
    fake_.document("/modpack/7/70", ftb_success(R"("id":70,"parent":7,"name":"1.2.0",
        "specs":{"id":1,"minimum":4096,"recommended":6144},
        "targets":[{"id":1,"name":"minecraft","version":"1.21.1","type":"game","updated":1},
                   {"id":2,"name":"neoforge","version":"21.1.265","type":"modloader","updated":1}],
        "files":[)" + files + "]"));
    // These options are appended to each command line; without them the probe would neither trust
    // the fake server's certificate nor connect to it in place of the real hosts.
    const auto options = fake_.options();
    net_ = " --ca " + options.extra_ca_file->string();
    for (const auto& c : options.connect_to) net_ += " --connect-to " + c;
  }

  FtbFake fake_;
  std::string net_;
  TempDir tmp_;
};

TEST_F(FtbPackProbe, CatalogForms) {
  EXPECT_EQ(run_probe("pack search ftb loop" + net_).out, "total: 1\n7\t\"Loop Pack\"\t12\n");
  // A page past the last hit keeps the count and lists nothing.
  EXPECT_EQ(run_probe("pack search ftb loop --offset 20" + net_).out, "total: 1\n");
  const ProbeRun show = run_probe("pack show ftb 7" + net_);
  EXPECT_EQ(show.out,
            "title: \"Loop Pack\"\npage_url: https://www.feed-the-beast.com/modpacks/7\n"
            "icon: https://img/icon.png\nversion\t70\t\"1.2.0\"\trelease\t1970-01-02\n");
  EXPECT_EQ(run_probe("pack changelog ftb 7 70" + net_).out, "Line one\nLine two\n");
  // Zero is the largest identifier that is not positive, so it pins the boundary of the check.
  const ProbeRun refused = run_probe("pack show ftb 0" + net_);
  EXPECT_EQ(refused.out, "error: FTB identifiers must be positive\n");
  EXPECT_NE(refused.status, 0);
}

// The service's changelogs and error words reach the terminal quoted once they hold controls,
// NUL, separators or overrides; a plain changelog keeps its lines.
TEST_F(FtbPackProbe, OutsideTextWithControlsIsShownQuoted) {
  // A raw string, so the backslashes reach the JSON intact and its parser turns them into ESC,
  // NUL, a newline, U+2028 and U+202E. An escape takes four hex digits, so the last "e" is an
  // ordinary letter.
  const std::string hostile = R"(a\u001b[2J\u0000b\nc\u2028d\u202ee)";
  // Also raw: the probe must print these escapes as visible text. The newline appears as \n, which
  // keeps the quoted form on one line.
  const std::string quoted = R"("a\u{1b}[2J\0b\nc\u{2028}d\u{202e}e")";
  fake_.document("/modpack/7/71/changelog", ftb_success(R"("content":")" + hostile + "\""));
  EXPECT_EQ(run_probe("pack changelog ftb 7 71" + net_).out, quoted + "\n");
  fake_.document("/modpack/8", R"({"status":"error","message":")" + hostile + "\"}");
  EXPECT_EQ(run_probe("pack show ftb 8" + net_).out, "error: FTB API error: " + quoted + "\n");
  // The counterpart without controls: the message is printed as it is, with no quotes.
  fake_.document("/modpack/9", R"({"status":"error","message":"Pack not found"})");
  EXPECT_EQ(run_probe("pack show ftb 9" + net_).out, "error: FTB API error: Pack not found\n");
}

TEST_F(FtbPackProbe, PreparesAndImportsWithTheBuiltEngine) {
  // The probe's temporary files land in the test's own directory, where the loop at the end can
  // see whether any remain.
  const std::string env = "TMPDIR=" + tmp_.path().string();
  const std::string java = " --java /usr/bin/java";
  const ProbeRun prepared = run_probe("pack prepare --ftb 7 70" + java + net_, env);
  ASSERT_EQ(prepared.status, 0) << prepared.out;
  // Both lines are searched for as one string, so they must also be adjacent and in this order.
  EXPECT_NE(prepared.out.find("loader: NeoForge\nloader_version: 21.1.265\n"), std::string::npos)
      << prepared.out;
  EXPECT_NE(prepared.out.find("origin: ftb 7 70\n"), std::string::npos);
  EXPECT_NE(prepared.out.find("file\t\"mods/a.jar\"\t"), std::string::npos);
  EXPECT_EQ(prepared.out.find("file\t\"mods/s1.jar\""), std::string::npos);
  EXPECT_NE(prepared.out.find("warning\tSkipped 3 server-only files.\n"), std::string::npos);
  EXPECT_NE(prepared.out.find("warning\tFTB memory: minimum 4096 MiB; recommended 6144 MiB."),
            std::string::npos);
  // The manifest lists a.jar first, yet the config line is expected first, so the output follows
  // path order. The path "mods/" joined with a.jar must not gain a second slash.
  EXPECT_NE(
      prepared.out.find("ftb_project\t\"config/b.toml\"\t102\nftb_project\t\"mods/a.jar\"\t101\n"),
      std::string::npos)
      << prepared.out;

  const fs::path data = tmp_.path() / "data";
  const ProbeRun imported = run_probe(
      "pack import --ftb 7 70" + java + " --data-dir " + data.string() + " --instance 3" + net_,
      env);
  ASSERT_EQ(imported.status, 0) << imported.out;
  EXPECT_EQ(imported.out, "provider: ftb\n");
  const fs::path instance = data / "instances" / "3";
  const std::string receipt = read_all(instance / "pack-receipt.json");
  EXPECT_NE(receipt.find("\"format\": \"ftb\""), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\"ftb_project\": \"101\""), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\"ftb_project\": \"102\""), std::string::npos) << receipt;
  EXPECT_EQ(read_all(instance / "game" / "mods" / "a.jar"), "bytes of a.jar");
  EXPECT_FALSE(fs::exists(instance / "game" / "mods" / "s1.jar"));
  // The pack is recorded in the receipt; an import creates neither of these two files.
  EXPECT_FALSE(fs::exists(instance / "content-index.json"));
  EXPECT_FALSE(fs::exists(instance / "instance-provider.json"));
  // Nothing of the engine's run or the plan pack stays in the temporary folder.
  for (const auto& entry : fs::directory_iterator(tmp_.path()))
    EXPECT_EQ(entry.path().filename(), "data") << entry.path();
}

// An FTB instance moved to the pack's next version through the probe: the release is prepared
// by the built engine, the changed mod arrives disabled as the player had left the old one,
// the unchanged config is neither fetched again nor touched, and the new link is printed.
TEST_F(FtbPackProbe, UpdatesAnFtbInstanceWithTheBuiltEngine) {
  const std::string env = "TMPDIR=" + tmp_.path().string();
  const std::string java = " --java /usr/bin/java";
  const fs::path data = tmp_.path() / "data";
  const std::string where = " --data-dir " + data.string() + " --instance 3";
  const ProbeRun imported = run_probe("pack import --ftb 7 70" + java + where + net_, env);
  ASSERT_EQ(imported.status, 0) << imported.out;
  const fs::path game = data / "instances" / "3" / "game";
  // Stands for the player switching the mod off: the .disabled suffix is the state the update has
  // to carry over to the new jar.
  fs::rename(game / "mods" / "a.jar", game / "mods" / "a.jar.disabled");

  // Registers the pack again, because the fixture's answer lists version 70 alone and the update
  // needs 71.
  fake_.document("/modpack/7", ftb_success(R"("id":7,"name":"Loop Pack","synopsis":"S","specs":[],
      "versions":[{"id":70,"name":"1.2.0","type":"release","released":86400},
                  {"id":71,"name":"1.3.0","type":"release","released":172800}])"));
  fake_.file("/files/a-2.jar", "bytes of a-2.jar");
  fake_.file("/files/c.jar", "bytes of c.jar");
  // Project 101 now supplies a-2.jar in place of a.jar, b.toml keeps its bytes and therefore its
  // size and SHA-1, and c.jar is new. The loader moves from 21.1.265 to 21.1.266.
  fake_.document("/modpack/7/71",
                 ftb_success(
                     R"("id":71,"parent":7,"name":"1.3.0",
      "targets":[{"id":1,"name":"minecraft","version":"1.21.1","type":"game","updated":1},
                 {"id":2,"name":"neoforge","version":"21.1.266","type":"modloader","updated":1}],
      "files":[)" + manifest_file("mods/", "a-2.jar", "bytes of a-2.jar", false, "101") +
                     "," + manifest_file("config", "b.toml", "bytes of b.toml", false, "102") +
                     "," + manifest_file("mods", "c.jar", "bytes of c.jar", false, "103") + "]"));
  const fs::path config = game / "config" / "b.toml";
  // Must be read before the update runs, so the inode can be compared afterwards.
  struct stat before {};
  ASSERT_EQ(::lstat(config.c_str(), &before), 0);

  const ProbeRun updated = run_probe("pack update" + where + " --ftb 7 71" + java + net_, env);
  ASSERT_EQ(updated.status, 0) << updated.out;
  EXPECT_EQ(updated.out, "project: 7\nversion: 71\ninstalled: \"1.3.0\"\nprovider: ftb\n");
  // The new jar exists under its disabled name alone: neither an enabled copy nor the old disabled
  // jar may remain beside it.
  EXPECT_EQ(read_all(game / "mods" / "a-2.jar.disabled"), "bytes of a-2.jar");
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar.disabled"));
  EXPECT_FALSE(fs::exists(game / "mods" / "a-2.jar"));
  EXPECT_EQ(read_all(game / "mods" / "c.jar"), "bytes of c.jar");
  struct stat after {};
  ASSERT_EQ(::lstat(config.c_str(), &after), 0);
  // A file written anew and renamed into place would have another inode, so an equal number shows
  // the config was not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The count spans import and update together, so the single request is the import's.
  EXPECT_EQ(fake_.file_requests("/files/b.toml"), 1);
  EXPECT_EQ(fake_.file_requests("/files/a-2.jar"), 1);
  // The installed version's owners were asked for, as the update's conflict checks use them.
  EXPECT_GE(fake_.requests("/modpack/7/70"), 2);
  const std::string receipt = read_all(data / "instances" / "3" / "pack-receipt.json");
  // The receipt has to name the file as it lies on disk, suffix included.
  EXPECT_NE(receipt.find("\"path\": \"mods/a-2.jar.disabled\""), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\"ftb_project\": \"103\""), std::string::npos) << receipt;
  EXPECT_FALSE(fs::exists(data / "instances" / "3" / "content-index.json"));
  for (const auto& entry : fs::directory_iterator(tmp_.path()))
    EXPECT_EQ(entry.path().filename(), "data") << entry.path();
}

}  // namespace
}  // namespace vantor::test
