/*
 * Downloads pack files from a fake server and checks which are accepted, then checks a file
 * already on disk against its index entry. Handlers on the fake answer with plain, chunked or
 * redirecting responses, and a table pairs a URL, a hash set and a declared size with the root
 * error that download_pack_file must give. The second test changes one field of a good entry at a
 * time, so a failure has a single cause. Both tests share kBody, whose 14 bytes fix the right size
 * and digests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "game/modpack/modpack_client.h"
#include "pack_test_support.h"
#include "support/temp_dir.h"

namespace vantor::game::modpack {
namespace {

namespace fs = std::filesystem;
using testing::PackFake;

const std::string kBody = "pack file body";

std::map<std::string, std::string> hashes_of(const std::string& bytes) {
  return {{"sha1", testing::sha1_hex(bytes)}, {"sha512", testing::sha512_hex(bytes)}};
}

// A chunked response carries no Content-Length, so the client cannot refuse it from its headers
// and has to judge the bytes as they arrive. This lets the wrong-size bodies get past the header
// check.
void chunked(httplib::Response& res, std::string body) {
  // The body is captured by value because the provider runs after the handler has returned.
  res.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink& sink) {
    sink.write(body.data(), body.size());
    sink.done();
    return true;
  });
}

void redirect_to(httplib::Response& res, const std::string& url) {
  res.status = 302;
  res.set_header("Location", url);
}

TEST(PackDownload, SizeDigestAndRedirectRules) {
  PackFake fake;
  fake.serve("/data/a/versions/b/ok.jar", kBody);
  // Against a declared 14 bytes, /long sends 15 and /short sends 13. /length also sends 15, but
  // set_content announces them in Content-Length, so it fails on the header instead.
  fake.on("/long", [](const httplib::Request&, httplib::Response& res) { chunked(res, kBody + "!"); });
  fake.on("/short", [](const httplib::Request&, httplib::Response& res) { chunked(res, kBody.substr(1)); });
  fake.on("/chunked", [](const httplib::Request&, httplib::Response& res) { chunked(res, kBody); });
  fake.on("/length", [](const httplib::Request&, httplib::Response& res) { res.set_content(kBody + "?", "text/plain"); });
  fake.on("/to-objects", [](const httplib::Request&, httplib::Response& res) {
    redirect_to(res, "https://objects.githubusercontent.com/data/a/versions/b/ok.jar");
  });
  fake.on("/to-evil", [](const httplib::Request&, httplib::Response& res) {
    redirect_to(res, "https://evil.example/data/a/versions/b/ok.jar");
  });
  // Starting at /hop1 takes five redirects to reach the jar, starting at /hop2 takes four. The
  // hosts are the same, so only the count can explain why the table accepts hop2 and refuses hop1.
  for (int hop = 1; hop <= 5; ++hop) {
    fake.on(fmt::format("/hop{}", hop), [hop](const httplib::Request&, httplib::Response& res) {
      redirect_to(res, hop == 5 ? "https://cdn.modrinth.com/data/a/versions/b/ok.jar"
                                : fmt::format("https://cdn.modrinth.com/hop{}", hop + 1));
    });
  }
  const ModpackClient client = fake.client();
  struct Case {
    std::string url;
    std::map<std::string, std::string> hashes;
    uint64_t size;
    std::string expected;
  };
  const auto good = hashes_of(kBody);
  const std::string cdn = "https://cdn.modrinth.com";
  // The GitHub host is accepted as a redirect target but not as a starting URL. When both digests
  // are wrong the SHA-512 error is reported; a lone SHA-1 is still checked, and a lone md5 is
  // refused. The size 2147483649 is 2^31 + 1.
  const Case cases[] = {
      {cdn + "/data/a/versions/b/ok.jar", good, kBody.size(), "ok"},
      {cdn + "/data/a/versions/b/ok.jar", {{"sha512", good.at("sha512")}}, kBody.size(), "ok"},
      {cdn + "/chunked", good, kBody.size(), "ok"},
      {cdn + "/to-objects", good, kBody.size(), "ok"},
      {cdn + "/hop2", good, kBody.size(), "ok"},
      {cdn + "/hop1", good, kBody.size(), "Refusing an untrusted modpack redirect"},
      {cdn + "/to-evil", good, kBody.size(), "Refusing an untrusted modpack redirect"},
      {"https://objects.githubusercontent.com/data/a/versions/b/ok.jar", good, kBody.size(),
       "Untrusted modpack download URL"},
      {cdn + "/length", good, kBody.size(), "Download Content-Length does not match manifest"},
      {cdn + "/missing", good, kBody.size(), "Download Content-Length does not match manifest"},
      {cdn + "/long", good, kBody.size(), "Download exceeds the declared size"},
      {cdn + "/short", good, kBody.size(), "Download size mismatch"},
      {cdn + "/chunked", hashes_of(kBody + "x"), kBody.size(), "SHA-512 mismatch; unverified pack file discarded"},
      {cdn + "/chunked", {{"sha1", testing::sha1_hex("x")}}, kBody.size(),
       "SHA-1 mismatch; unverified pack file discarded"},
      {cdn + "/chunked", good, 2147483649ull, "File exceeds download limit"},
      {cdn + "/chunked", {{"md5", "x"}}, kBody.size(), "A modpack download has no supported mandatory checksum"},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each case, since a download onto an existing file is refused and would hide
    // the result under test.
    const fs::path target = dir / fmt::format("file{}", n++);
    Status s = download_pack_file(client, c.url, target, c.size, c.hashes, make_cancel_flag(), {});
    EXPECT_EQ(s ? "ok" : s.error().root(), c.expected) << c.url;
    if (s) {
      EXPECT_EQ(test::read_file(target), kBody) << c.url;
    }
  }
  // Never over an existing file.
  const fs::path existing = dir.write("existing", "keep");
  EXPECT_FALSE(download_pack_file(client, cdn + "/chunked", existing, kBody.size(), good, make_cancel_flag(), {}));
  EXPECT_EQ(test::read_file(existing), "keep");
}

TEST(PackDownload, OnDiskVerification) {
  test::TempDir dir;
  const fs::path file = dir.write("f", kBody);
  IndexFile entry{.path = "f", .hashes = hashes_of(kBody), .env = {}, .downloads = {}, .file_size = kBody.size()};
  CancelFlag cancel;
  EXPECT_TRUE(verify_downloaded_pack_file(file, entry, cancel));
  // hashes_of supplies no sha256, so that edit adds a third digest beside two correct ones: a
  // match on the others does not excuse it.
  const std::pair<std::function<void(IndexFile&)>, std::string> cases[] = {
      {[](IndexFile& f) { f.file_size += 1; }, "Downloaded modpack file has incorrect type or size"},
      {[](IndexFile& f) { f.hashes["sha512"] = std::string(128, '0'); }, "Downloaded modpack file failed SHA-512 verification"},
      {[](IndexFile& f) { f.hashes["sha256"] = std::string(64, '0'); }, "Downloaded modpack file failed SHA-256 verification"},
      {[](IndexFile& f) { f.hashes["sha1"] = std::string(40, '0'); }, "Downloaded modpack file failed SHA-1 verification"},
  };
  for (const auto& [edit, expected] : cases) {
    IndexFile changed = entry;
    edit(changed);
    Status s = verify_downloaded_pack_file(file, changed, cancel);
    EXPECT_EQ(s ? "ok" : s.error().full_text(), expected);
  }
  // The link leads to a file with the right size and digests, yet it is refused: the check looks
  // at the entry itself, not at what it points to.
  fs::create_symlink(file, dir / "link");
  Status link = verify_downloaded_pack_file(dir / "link", entry, cancel);
  EXPECT_EQ(link ? "ok" : link.error().full_text(), "Downloaded modpack file has incorrect type or size");
}

}  // namespace
}  // namespace vantor::game::modpack
