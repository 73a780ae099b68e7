/*
 * Tests installing a shader release from a catalog: the signature check, the choice of
 * destination, the download, the receipt and the listing refresh. The install fixture builds a
 * catalog, serves its artifacts from a loopback HTTPS fake and then compares the shader folder and
 * mod-browser.json with what should be there. Two states matter throughout, the pack file and the
 * receipt that names it, and they have to change together or not at all. To prove that, later
 * tests inject faults into single file operations, kill the install at each step, and swap the
 * folder while it runs.
 */
#include "game/norvale_catalog/shader.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base64.h"
#include "game/content_install/lock.h"
#include "game/download/verified_download.h"
#include "game/image_http/icons.h"
#include "game/image_http/raster.h"
#include "game/net_test_support.h"
#include "game/norvale_catalog/shader_signature.h"
#include "platform/faults.h"
#include "platform/file_info.h"
#include "records/json.h"
#include "support/crash_harness.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "support/test_zip.h"

namespace vantor::game::norvale_catalog {
namespace {

namespace fs = std::filesystem;
using records::JsonValue;

// Gives the path instances/7/game, which the tests also spell out where they write files directly.
constexpr uint64_t kInstance = 7;
constexpr std::string_view kArtifactHost = "objects.githubusercontent.com";
constexpr std::string_view kWeb = "https://pages.example.org/";

// The hash minisign signs in its prehashed form. EVP_Digest writes 64 bytes for BLAKE2b-512, so
// the buffer has to be that long beforehand.
std::string blake2b512(std::string_view bytes) {
  std::string digest(kBlake2bDigestBytes, '\0');
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length,
             EVP_blake2b512(), nullptr);
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha256);
  download::update_digest(digest, {bytes.data(), bytes.size()});
  return download::finish_digest_hex(digest);
}

// A minisign key pair of the test's own, with the key and signature texts a project publishes.
class MinisignKeyPair {
 public:
  // The default ID is the same for each pair while the signing key differs. Two default pairs
  // therefore give keys that claim one ID but do not verify each other's signatures.
  explicit MinisignKeyPair(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08")
      : key_id_(std::move(key_id)) {}
  // Packs a public key as minisign does: two algorithm bytes, eight bytes of key ID, then the key,
  // all in base64. The comment line of a key file is left out.
  std::string key_text(std::string_view algorithm = "Ed") const {
    return base64_encode(std::string(algorithm) + key_id_ + signer_.public_key());
  }
  // `signed_bytes` is what the signature covers: the file's own bytes unless a test forges.
  std::string signature_text(std::string_view signed_bytes, std::string_view algorithm = "ED",
                             std::string_view trusted = "timestamp:1700000000") const {
    const std::string signature = signer_.sign(blake2b512(signed_bytes));
    // The global signature covers the first signature and the trusted comment together, so neither
    // can be exchanged on its own. The untrusted comment is covered by nothing.
    const std::string global = signer_.sign(signature + std::string(trusted));
    // Four lines with CRLF endings: the untrusted comment, the packed signature, the trusted
    // comment and the global signature.
    return fmt::format(
        "untrusted comment: signature from minisign secret key\r\n{}\r\n"
        "trusted comment: {}\r\n{}\r\n",
        base64_encode(std::string(algorithm) + key_id_ + signature), trusted,
        base64_encode(global));
  }

 private:
  std::string key_id_;
  test::TestSigner signer_;
};

TEST(NorvaleShaderSignature, MinisignRules) {
  test::TempDir dir;
  const std::string bytes = "shader bytes";
  const fs::path file = dir.write("a.zip", bytes);
  const MinisignKeyPair pair;
  const MinisignKeyPair other("\x09\x09\x09\x09\x09\x09\x09\x09");
  const MinisignKeyPair same_id;  // another key that claims the same key id
  const std::string good = pair.signature_text(bytes);
  const std::string failed = "Verify Norvale shader signature: The signature verification failed";
  std::string legacy_line = good;
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> signature;
    std::string error;  // empty: accepted
  };
  // Key and signature must both be present or both be absent; one alone is a mismatch. A key may
  // say Ed or ED, but a signature has to say ED, the prehashed form, and Ed gets an error of its
  // own. With same_id the IDs agree, so only the cryptographic check can refuse it, whereas other
  // is turned away by its ID. Cutting four base64 characters removes three bytes, which leaves
  // valid base64 of the wrong length.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {pair.key_text(), good, ""},
      {"  " + pair.key_text("ED") + "\n", good, ""},
      {pair.key_text(), std::nullopt, std::string(kSignatureKeyMismatch)},
      {std::nullopt, good, std::string(kSignatureKeyMismatch)},
      {pair.key_text(), pair.signature_text("other bytes"), failed},
      {pair.key_text(), pair.signature_text(bytes, "ED", "timestamp:1"), ""},
      {same_id.key_text(), good, failed},
      {other.key_text(), good,
       "Verify Norvale shader signature: The signature was created with a different key than "
       "the one provided"},
      {pair.key_text(), pair.signature_text(bytes, "Ed"),
       "Verify Norvale shader signature: " + std::string(kMinisignLegacy)},
      {pair.key_text(), pair.signature_text(bytes, "XY"),
       "Verify Norvale shader signature: Unexpected signature algorithm"},
      {pair.key_text("Xd"), good,
       "Verify Norvale shader signature: Unexpected signature algorithm"},
      {pair.key_text().substr(4), good,
       "Verify Norvale shader signature: Invalid encoding in minisign data"},
      {base64_encode("Ed12345678"), good,
       "Verify Norvale shader signature: Invalid encoding in minisign data"},
      {pair.key_text(), good.substr(good.find('\n') + 1),
       "Verify Norvale shader signature: Invalid encoding in minisign data"},
      {pair.key_text(), good + "extra line\n",
       "Verify Norvale shader signature: Invalid encoding in minisign data"},
  };
  for (const Case& c : cases) {
    auto verified = verify_registry_shader_signature(c.key, c.signature, file);
    EXPECT_EQ(verified ? std::string() : verified.error().full_text(), c.error)
        << c.key.value_or("-") << " / " << c.signature.value_or("-");
  }
  // A trusted comment changed after signing breaks the global signature.
  std::string edited = good;
  // The find text is 20 characters long and its replacement too, so one digit changes and the
  // layout stays. The file's own signature remains valid, which leaves the global one as the sole
  // cause of the failure.
  edited.replace(edited.find("timestamp:1700000000"), 20, "timestamp:1700000001");
  EXPECT_EQ(verify_registry_shader_signature(pair.key_text(), edited, file).error().full_text(),
            failed);
}

TEST(NorvaleShaderFiles, DestinationAndDigest) {
  test::TempDir dir;
  const fs::path folder = dir / "shaderpacks";
  fs::create_directories(folder);
  // An empty result means that neither the plain name nor the name with .disabled exists. When one
  // exists, its path comes back with a flag for disabled; when both exist, the call fails because
  // it cannot tell which to replace.
  EXPECT_EQ(*shader_destination(dir.path(), "a.zip"), std::nullopt);
  dir.write("shaderpacks/a.zip.disabled", "x");
  EXPECT_EQ(*shader_destination(dir.path(), "a.zip"),
            (ShaderFile{folder / "a.zip.disabled", true}));
  dir.write("shaderpacks/a.zip", "x");
  EXPECT_EQ(shader_destination(dir.path(), "a.zip").error().full_text(),
            "Both active and disabled files exist for a.zip");
  // Names are exact: another letter case is another file.
  EXPECT_EQ(*shader_destination(dir.path(), "A.zip"), std::nullopt);
  fs::create_directory(folder / "d.zip");
  // The link points to a regular file of allowed size, so it has to be refused for being a link
  // and not for what it leads to.
  ASSERT_TRUE(platform::create_symlink("a.zip", folder / "l.zip"));
  {
    std::ofstream(folder / "big.zip").close();
    // resize_file fills the empty file with zero bytes up to the wanted size. One byte over the
    // limit is refused, exactly the limit is accepted.
    fs::resize_file(folder / "big.zip", kMaxShaderFileBytes + 1);
    std::ofstream(folder / "max.zip").close();
    fs::resize_file(folder / "max.zip", kMaxShaderFileBytes);
  }
  for (const char* name : {"d.zip", "l.zip", "big.zip"})
    EXPECT_EQ(shader_destination(dir.path(), name).error().full_text(), kInvalidShaderDestination)
        << name;
  EXPECT_TRUE(shader_destination(dir.path(), "max.zip")->has_value());

  EXPECT_EQ(*file_sha256_hex(folder / "a.zip"), sha256_hex("x"));
  // Past the cap the digest stops growing, so an oversized file matches no catalog digest.
  const std::string past_cap = *file_sha256_hex(folder / "big.zip");
  // The file holds nothing but zero bytes, so its capped digest must equal that of
  // kShaderDigestReadCap zeros.
  EXPECT_EQ(past_cap, sha256_hex(std::string(kShaderDigestReadCap, '\0')));
  // Growing the file further must not change the digest, which shows that reading stops at the
  // cap.
  fs::resize_file(folder / "big.zip", kMaxShaderFileBytes + 100);
  EXPECT_EQ(*file_sha256_hex(folder / "big.zip"), past_cap);
}

// One catalog release of the test's shader project.
struct Release {
  std::string version{};
  std::string name{};
  std::string bytes{};
  // Without a value the catalog entry has no signature member at all, which is not the same as an
  // empty one.
  std::optional<std::string> signature{};
  std::string url{};  // empty: served by the fake under /shaders/<version>/<name>
  // Without a value the digest of `bytes` is published; a test sets it to make the catalog
  // disagree with the artifact.
  std::optional<std::string> sha256{};
};

// A different body gives different zip bytes, so v1 and v2 can be told apart by content and by
// digest.
std::string shader_zip(std::string_view body) {
  return test::make_zip({{"shaders/final.fsh", std::string(body)}});
}

// A companion instance, a catalog that lists the project `glow`, and the artifact host.
class NorvaleShaderInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get("/shaders/(.*)",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mutex_);
                         // The captured part of the path is the version, a slash and the file
                         // name, the same key that catalog() stores under.
                         auto it = artifacts_.find(req.matches[1]);
                         if (it == artifacts_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(it->second, "application/zip");
                       });
    fake_.server().Get("/icon.png", [this](const httplib::Request&, httplib::Response& res) {
      ++icon_requests_;
      // A real 16 by 16 image with four channels, 1024 samples in all, so that the icon fetch has
      // a valid PNG to decode.
      image_http::Raster r;
      r.width = r.height = 16;
      r.channels = 4;
      r.samples.assign(16 * 16 * 4, 90);
      res.set_content(*image_http::encode_png(r), "image/png");
    });
    fake_.start();
    // The client trusts the fake's certificate through this CA file, so HTTPS stays on in these
    // tests.
    test_.extra_ca_file = test::test_ca_file();
    test_.connect_to.push_back(fake_.connect_to(std::string(kArtifactHost)));
    // The icon fetcher admits public addresses only; the connection still goes to the fake.
    test_.resolve.push_back(std::string(kArtifactHost) + "=93.184.216.34");
    fs::create_directories(game_dir());
  }

  fs::path game_dir() const { return data_ / "instances/7/game"; }
  fs::path shaderpacks() const { return game_dir() / "shaderpacks"; }
  fs::path receipts_path() const { return game_dir() / "mod-browser.json"; }

  // The catalog document with these releases (newest first) and, optionally, the project key.
  std::string catalog(const std::vector<Release>& releases,
                      const std::optional<std::string>& key = std::nullopt) {
    // Building a catalog also puts each release's bytes on the fake. Two catalogs with the same
    // version and file name share one slot there, and the later bytes win.
    std::string versions;
    for (const Release& r : releases) {
      {
        // The inner block ends the lock as soon as the artifact is stored, before the rest of the
        // entry is put together.
        std::lock_guard lock(mutex_);
        artifacts_[r.version + "/" + r.name] = r.bytes;
      }
      const std::string url =
          r.url.empty() ? fmt::format("https://{}/shaders/{}/{}", kArtifactHost, r.version, r.name)
                        : r.url;
      // The file object is left open here so that a signature can be added; the brace is closed
      // two steps further down.
      std::string file = fmt::format(R"({{"name":"{}","url":"{}","size":{},"sha256":"{}")", r.name,
                                     url, r.bytes.size(), r.sha256.value_or(sha256_hex(r.bytes)));
      // Signatures contain line breaks, so they go through the JSON writer; names and URLs are
      // inserted as they are.
      if (r.signature) file += fmt::format(R"(,"signature":{})", quoted_json(*r.signature));
      file += "}";
      if (!versions.empty()) versions += ",";
      versions +=
          fmt::format(R"({{"version":"{}","api":"1","game":"26.3","file":{}}})", r.version, file);
    }
    std::string project = R"({"id":"glow","kind":"shader","name":"Glow","summary":"",)"
                          R"("license":"MIT","source":"",)"
                          R"("icon":"https://objects.githubusercontent.com/icon.png",)";
    if (key) project += fmt::format(R"("key":{},)", quoted_json(*key));
    project += R"("versions":[)" + versions + "]}";
    // The first project has an unknown kind and none of the other members. Reading must pass over
    // it and still find glow, or each install test would fail in project_of.
    return R"({"schema":1,"projects":[{"id":"other","kind":"future"},)" + project +
           R"(],"revoked":[]})";
  }

  static std::string quoted_json(std::string_view text) {
    return records::write_json_compact(JsonValue(std::string(text)));
  }

  // Reads the catalog the way the install does and returns a copy of glow. It throws on failure,
  // because a bad test catalog would otherwise look like a refused install.
  CatalogProject project_of(const std::string& raw) {
    auto read = read_norvale_catalog(raw, kWeb);
    if (!read) throw std::runtime_error(read.error().full_text());
    for (const CatalogProject& p : (*read)->projects)
      if (p.id == "glow") return p;
    throw std::runtime_error("no glow");
  }

  // The catalog goes in twice, as the project picked from it and as raw text. The install looks
  // the project up again in the raw text, so a test can pass a project that the text no longer
  // lists.
  Status install(const std::string& raw, std::string_view version) {
    return install_registry_shader(data_.path(), kInstance, project_of(raw), version, raw, cancel_,
                                   {}, test_);
  }

  JsonValue receipts() const { return *records::read_json_value(test::read_file(receipts_path())); }

  // Lists hidden and temporary entries as well, so comparing with the expected names also proves
  // that nothing was left behind. Sorted because directory order is unspecified. A missing folder
  // makes the iterator throw.
  std::vector<std::string> shader_folder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shaderpacks()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir data_;
  download::HttpTestOptions test_;
  SharedCancelFlag cancel_ = make_cancel_flag();
  std::mutex mutex_;
  std::map<std::string, std::string> artifacts_;
  // Atomic because the icon handler counts on a server thread while the test reads.
  std::atomic<int> icon_requests_{0};
  // Declared last so that it is destroyed before the artifacts, mutex and counter its handlers
  // use.
  test::FakeHttpsServer fake_;
};

using Names = std::vector<std::string>;

TEST_F(NorvaleShaderInstall, FirstInstallPublishesAndRecordsTheReceipt) {
  // Members of the document besides `entries`, and entries that are no objects, stay put.
  std::ofstream(receipts_path())
      << R"({"schema":3,"entries":[5,"text",)"
         R"({"source":"tool","project":"x","file":"norvale-mods/x.nvmod"}],)"
         R"("tail":true})";
  const MinisignKeyPair pair;
  const std::string bytes = shader_zip("v2");
  const std::string raw =
      catalog({{"2.0", "glow-2.0.zip", bytes, pair.signature_text(bytes)}}, pair.key_text());
  // Names are compared exactly: a file that differs in letter case is another file.
  data_.write("instances/7/game/shaderpacks/Glow-2.0.zip", "mine");
  auto installed = install(raw, "2.0");
  ASSERT_TRUE(installed.has_value()) << installed.error().full_text();
  EXPECT_EQ(shader_folder(), (Names{"Glow-2.0.zip", "glow-2.0.zip"}));
  EXPECT_EQ(test::read_file(shaderpacks() / "glow-2.0.zip"), bytes);
  EXPECT_EQ(test::read_file(shaderpacks() / "Glow-2.0.zip"), "mine");
  // The lock file exists during the install and has to be gone after it, or the next content
  // operation would be refused.
  EXPECT_TRUE(platform::path_absent(data_ / "instances/7/.content.lock"));
  // The new entry goes after the existing ones. Both slug and project hold the ID, both version
  // and number hold the release, and the file is given relative to the game directory.
  const std::string expected =
      R"({"schema":3,"entries":[5,"text",)"
      R"({"source":"tool","project":"x","file":"norvale-mods/x.nvmod"},)"
      R"({"source":"norvale","project":"glow","slug":"glow","title":"Glow","kind":"shader",)"
      R"("version":"2.0","number":"2.0","file":"shaderpacks/glow-2.0.zip",)"
      R"("checksum":"SHA-256:)" +
      sha256_hex(bytes) + R"(","page":"https://pages.example.org/mods/glow"}],"tail":true})";
  // Compares parsed values, so the white space the writer uses does not matter.
  EXPECT_EQ(receipts(), *records::read_json_value(expected));
}

TEST_F(NorvaleShaderInstall, UpdatesReplaceTheProjectsPreviousRelease) {
  const std::string v1 = shader_zip("v1");
  const std::string v2 = shader_zip("v2");
  struct Case {
    std::string label;
    std::string old_name;
    std::string new_name;
    std::function<void(const fs::path& folder)> between;  // what the user did meanwhile
    Names folder_after;
  };
  // The disabled state belongs to the file on disk, not to the receipt: if the user renamed
  // glow-1.zip to glow-1.zip.disabled, the update arrives as glow-2.zip.disabled. If the user
  // deleted the old file, nothing is left to carry over and the new one arrives active.
  const Case cases[] = {
      {"disabled stays disabled",
       "glow-1.zip",
       "glow-2.zip",
       [](const fs::path& f) { fs::rename(f / "glow-1.zip", f / "glow-1.zip.disabled"); },
       {"glow-2.zip.disabled"}},
      {"same name is replaced", "glow.zip", "glow.zip", {}, {"glow.zip"}},
      {"same name, disabled",
       "glow.zip",
       "glow.zip",
       [](const fs::path& f) { fs::rename(f / "glow.zip", f / "glow.zip.disabled"); },
       {"glow.zip.disabled"}},
      {"removed file: a first install",
       "glow-1.zip",
       "glow-2.zip",
       [](const fs::path& f) { fs::remove(f / "glow-1.zip"); },
       {"glow-2.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears folder and receipts, since the receipt of one case would count as the previous
    // release in the next.
    fs::remove_all(game_dir());
    fs::create_directories(game_dir());
    const std::string raw = catalog({{"2.0", c.new_name, v2, {}}, {"1.0", c.old_name, v1, {}}});
    ASSERT_TRUE(install(raw, "1.0").has_value());
    if (c.between) c.between(shaderpacks());
    auto updated = install(raw, "2.0");
    ASSERT_TRUE(updated.has_value()) << updated.error().full_text();
    EXPECT_EQ(shader_folder(), c.folder_after);
    EXPECT_EQ(test::read_file(shaderpacks() / c.folder_after[0]), v2);
    // Kept in a named variable because `entries` refers into it; a temporary would be gone by the
    // next line.
    const JsonValue document = receipts();
    const auto& entries = *document.find("entries")->as_array();
    // One entry, not two: the update replaces the project's receipt instead of adding another.
    ASSERT_EQ(entries.size(), 1u);
    // The receipt names the file without .disabled even when it is disabled on disk, so switching
    // a shader on or off does not make the receipt stale.
    EXPECT_EQ(*entries[0].find("file")->as_string(), "shaderpacks/" + c.new_name);
    EXPECT_EQ(*entries[0].find("version")->as_string(), "2.0");
  }
}

TEST_F(NorvaleShaderInstall, RefusalsLeaveFilesAndReceiptsAsTheyWere) {
  const std::string v1 = shader_zip("v1");
  const std::string v2 = shader_zip("v2");
  const std::string raw = catalog({{"2.0", "glow-2.zip", v2, {}}, {"1.0", "glow-1.zip", v1, {}}});
  // Has the members that tie a file to a project and its content. The digest is that of v1, so a
  // file with other bytes counts as changed by the user.
  const std::string receipt_of_1 =
      R"({"source":"norvale","project":"glow","file":"shaderpacks/glow-1.zip","checksum":"SHA-256:)" +
      sha256_hex(v1) + R"("})";
  auto receipts_with = [](std::string entries) { return R"({"entries":[)" + entries + "]}"; };
  struct Case {
    std::string label;
    std::map<std::string, std::string> files;  // below the game directory
    std::string error;                         // the start of the error text
    std::string version = "2.0";
  };
  // The previous file is checked against its receipt, then the new name against other owners and
  // against files with no receipt. A source of tool makes a receipt foreign even though its
  // project is glow. In the size case the empty document has 14 characters, and 4194304 - 13
  // spaces bring it to 4194305, one over the limit. Trailing spaces are valid JSON, so nothing but
  // the size can be at fault.
  const Case cases[] = {
      {"edited previous file",
       {{"shaderpacks/glow-1.zip", "edited"}, {"mod-browser.json", receipts_with(receipt_of_1)}},
       std::string(kShaderLocalChanges)},
      {"name owned by another source",
       {{"mod-browser.json",
         receipts_with(R"({"source":"tool","project":"glow","file":"shaderpacks/glow-2.zip"})")}},
       std::string(kShaderNameOwned)},
      {"foreign file at the destination",
       {{"shaderpacks/glow-2.zip.disabled", "mine"}},
       std::string(kShaderDestinationTaken)},
      {"both variants of the previous file",
       {{"shaderpacks/glow-1.zip", v1},
        {"shaderpacks/glow-1.zip.disabled", v1},
        {"mod-browser.json", receipts_with(receipt_of_1)}},
       "Both active and disabled files exist for glow-1.zip"},
      {"receipt names no safe file",
       {{"mod-browser.json",
         receipts_with(R"({"source":"norvale","project":"glow","file":"shaderpacks/../x.zip",)"
                       R"("checksum":"SHA-256:)" +
                       sha256_hex(v1) + R"("})")}},
       std::string(kInvalidInstalledFileName)},
      {"receipt checksum in upper case",
       {{"mod-browser.json",
         receipts_with(R"({"source":"norvale","project":"glow","file":"shaderpacks/glow-1.zip",)"
                       R"("checksum":"SHA-256:)" +
                       std::string(64, 'A') + R"("})")}},
       std::string(kInvalidInstalledChecksum)},
      {"entries not an array",
       {{"mod-browser.json", R"({"entries":{}})"}},
       "Invalid Norvale registry receipt entries"},
      {"receipts one byte over 4 MiB",
       {{"mod-browser.json", receipts_with("") + std::string(4194304 - 13, ' ')}},
       "Invalid Norvale registry receipt"},
      {"release left the catalog", {}, std::string(kShaderReleaseGone), "3.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(game_dir());
    for (const auto& [rel, bytes] : c.files) data_.write("instances/7/game/" + rel, bytes);
    // Some cases write no shader file, and listing the folder beforehand needs it to exist.
    fs::create_directories(shaderpacks());
    const Names before = shader_folder();
    const std::string receipts_before =
        fs::exists(receipts_path()) ? test::read_file(receipts_path()) : "";
    auto installed = install(raw, c.version);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().full_text().starts_with(c.error))
        << installed.error().full_text();
    EXPECT_EQ(shader_folder(), before);
    // Compares the raw bytes, so rewriting the same receipts in another layout would fail as well.
    // No file and an empty file look alike here.
    EXPECT_EQ(fs::exists(receipts_path()) ? test::read_file(receipts_path()) : "", receipts_before);
    EXPECT_TRUE(platform::path_absent(data_ / "instances/7/.content.lock"));
  }
}

TEST_F(NorvaleShaderInstall, ReceiptsOfExactlyFourMiBAreRead) {
  const std::string doc = R"({"entries":[]})";
  // The 14 characters of the document and 4194290 spaces make exactly 4194304, the largest size
  // still read.
  data_.write("instances/7/game/mod-browser.json", doc + std::string(4194304 - doc.size(), ' '));
  const std::string raw = catalog({{"2.0", "glow-2.zip", shader_zip("v2"), {}}});
  auto installed = install(raw, "2.0");
  ASSERT_TRUE(installed.has_value()) << installed.error().full_text();
  EXPECT_EQ(receipts().find("entries")->as_array()->size(), 1u);
}

TEST_F(NorvaleShaderInstall, ArtifactAndCatalogFaultsStopBeforeAnyChange) {
  const download::testing::RecordedWaits no_waits;
  const std::string bytes = shader_zip("v2");
  const MinisignKeyPair pair;
  struct Case {
    std::string label;
    std::string raw;
    std::string error;  // the start of the error text
  };
  // The whole array is built before the first install, so all catalogs have stored their artifacts
  // by then. Cases that share the path 2.0/glow-2.zip have the same bytes and do not disturb each
  // other; the plain zip uses a name of its own. The digest of other bytes is well formed, so it
  // passes the artifact check and fails in the download.
  const Case cases[] = {
      {"key without signature", catalog({{"2.0", "glow-2.zip", bytes, {}}}, pair.key_text()),
       std::string(kSignatureKeyMismatch)},
      {"signature of other bytes",
       catalog({{"2.0", "glow-2.zip", bytes, pair.signature_text("x")}}, pair.key_text()),
       "Verify Norvale shader signature: The signature verification failed"},
      {"unsafe artifact name", catalog({{"2.0", "glow:2.zip", bytes, {}}}),
       std::string(kInvalidShaderArtifact)},
      {"hidden artifact name", catalog({{"2.0", ".glow-2.zip", bytes, {}}}),
       std::string(kInvalidShaderArtifact)},
      {"plain HTTP artifact",
       catalog({{"2.0", "glow-2.zip", bytes, {}, "http://objects.githubusercontent.com/a"}}),
       std::string(kInvalidShaderArtifact)},
      {"digest in upper case",
       catalog({{"2.0", "glow-2.zip", bytes, {}, "", std::string(64, 'A')}}),
       std::string(kInvalidShaderArtifact)},
      {"digest of other bytes",
       catalog({{"2.0", "glow-2.zip", bytes, {}, "", sha256_hex("other")}}), "Download "},
      {"not a shader package",
       catalog({{"2.0", "plain.zip", test::make_zip({{"a.txt", "a"}}), {}}}),
       "Missing norvale-shaders.toml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto installed = install(c.raw, "2.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().full_text().starts_with(c.error))
        << installed.error().full_text();
    EXPECT_EQ(shader_folder(), Names{});  // the temporary directory went too
    // The cases run without a reset in between, which works because each has to leave no receipt
    // and no file.
    EXPECT_FALSE(fs::exists(receipts_path()));
  }
  // A project the catalog no longer lists.
  const std::string raw = catalog({{"2.0", "glow-2.zip", bytes, {}}});
  // Read from a catalog that still lists glow, then installed with one that does not, as when the
  // catalog changes after the user has opened the project.
  const CatalogProject glow = project_of(raw);
  const std::string without = R"({"schema":1,"projects":[],"revoked":[]})";
  EXPECT_EQ(
      install_registry_shader(data_.path(), kInstance, glow, "2.0", without, cancel_, {}, test_)
          .error()
          .full_text(),
      kShaderProjectGone);
}

TEST_F(NorvaleShaderInstall, HeldLockOrCancelStopsBeforeTheReceipt) {
  const std::string raw = catalog({{"2.0", "glow-2.zip", shader_zip("v2"), {}}});
  {
    // The block releases this lock at its end. Held any longer, it would stop the second install
    // before the cancel could.
    auto held = content_install::ContentLock::acquire(data_ / "instances/7",
                                                      content_install::ContentLockForm::Adoption);
    ASSERT_TRUE(held.has_value());
    auto installed = install(raw, "2.0");
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().full_text().starts_with("Another content operation is active: "))
        << installed.error().full_text();
    // The other operation's lock is not ours to remove.
    EXPECT_TRUE(fs::exists(data_ / "instances/7/.content.lock"));
  }
  // The flag stays set for the rest of the test. The folder and lock checks at the end cover both
  // refused installs.
  cancel_->cancel();
  auto cancelled = install(raw, "2.0");
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().full_text(), "Operation cancelled");
  EXPECT_EQ(shader_folder(), Names{});
  EXPECT_TRUE(platform::path_absent(data_ / "instances/7/.content.lock"));
}

// An update killed at any step: the next install of the release finishes on a tree that is the
// old release's or the new one's, with the receipt naming the file that is there, and leaves no
// lock or temporary directory.
TEST_F(NorvaleShaderInstall, AnUpdateKilledAtAnyStepIsFinishedByTheNextInstall) {
  const std::string raw = catalog(
      {{"2.0", "glow-2.zip", shader_zip("v2"), {}}, {"1.0", "glow-1.zip", shader_zip("v1"), {}}});
  struct Case {
    std::string label;
    // What is installed before release 2.0 is installed over it.
    std::function<void()> start;
  };
  const Case cases[] = {
      {"update", [&] { ASSERT_TRUE(install(raw, "1.0").has_value()); }},
      {"update of a disabled release",
       [&] {
         ASSERT_TRUE(install(raw, "1.0").has_value());
         fs::rename(shaderpacks() / "glow-1.zip", shaderpacks() / "glow-1.zip.disabled");
       }},
      {"first install", [] {}},
  };
  const fs::path instance = data_ / "instances/7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilds the starting state from nothing, since a killed install and the repair after it
    // both change the tree.
    const auto put_back = [&] {
      fs::remove_all(game_dir());
      fs::create_directories(game_dir());
      c.start();
    };
    put_back();
    ASSERT_TRUE(install(raw, "2.0").has_value());
    // An undisturbed install gives the reference tree. The snapshot covers the instance directory
    // and not just the game directory, so a lock file left beside it would show up as a
    // difference.
    const auto after = test::snapshot_tree(instance);
    put_back();

    // The three operations that make a change visible or lasting: renaming, hard linking and
    // syncing a directory.
    for (auto point : {platform::FaultPoint::Rename, platform::FaultPoint::HardLink,
                       platform::FaultPoint::FsyncDir}) {
      // The first callback is the install that gets killed, the second runs after each kill. It
      // repeats the install, compares the tree with the reference and restores the start, so that
      // the next kill meets the same state.
      const int kills = test::kill_at_each_step(
          point, [&] { return install(raw, "2.0").has_value(); },
          [&](int) {
            auto again = install(raw, "2.0");
            EXPECT_TRUE(again.has_value()) << again.error().full_text();
            const auto left = test::snapshot_tree(instance);
            EXPECT_EQ(left, after) << test::describe_difference(left, after);
            put_back();
          });
      // Guards against an empty pass: if the install did not reach this kind of operation, no kill
      // would happen and nothing would have been compared.
      EXPECT_GT(kills, 0) << static_cast<int>(point);
    }
  }
}

// The receipt step alone, over release 1.0 installed before and release 2.0 downloaded into a
// temporary directory by hand, with faults injected into the write and the rollback.
class NorvaleShaderReceiptFault : public NorvaleShaderInstall {
 protected:
  void SetUp() override {
    // The base comes first, because the install below needs the running fake and the game
    // directory.
    NorvaleShaderInstall::SetUp();
    raw_ = catalog({{"2.0", "glow-2.zip", v2_, {}}, {"1.0", "glow-1.zip", v1_, {}}});
    ASSERT_TRUE(install(raw_, "1.0").has_value());
    // Taken after release 1.0 is installed, so the tests can show that a failed update left that
    // receipt as it was, byte for byte.
    receipts_before_ = test::read_file(receipts_path());
  }

  // `meanwhile` runs between the download and the receipt step.
  Status record(fs::path& temp_path, const std::function<void()>& meanwhile = {}) {
    // Created inside the shader folder, since hard links and renames work only within one file
    // system.
    auto temp = platform::TempDir::create(shaderpacks(), kShaderTempPrefix);
    if (!temp) return fail(std::move(temp.error()));
    temp_path = temp->path();
    const fs::path downloaded = temp_path / "glow-2.zip";
    std::ofstream(downloaded, std::ios::binary) << v2_;
    if (meanwhile) meanwhile();
    File file{"glow-2.zip", "https://objects.githubusercontent.com/shaders/glow-2.zip", v2_.size(),
              sha256_hex(v2_), std::nullopt};
    return record_shader_receipt(data_.path(), kInstance, project_of(raw_), "2.0", file,
                                 std::move(*temp), downloaded);
  }

  // Set when the fixture is constructed, so SetUp can already build the catalog from both.
  const std::string v1_ = shader_zip("v1");
  const std::string v2_ = shader_zip("v2");
  std::string raw_;
  std::string receipts_before_;
  platform::faults::Scope faults_;
};

TEST_F(NorvaleShaderReceiptFault, FailedWriteOrLinkPutsThePreviousFileBack) {
  struct Case {
    std::string label;
    platform::FaultPoint point;
  };
  // Two places where the update can break: writing the receipt, which ends in a rename, and
  // linking the new file into the folder. Both have to end in the same old state.
  const Case cases[] = {{"receipt write", platform::FaultPoint::Rename},
                        {"publishing link", platform::FaultPoint::HardLink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fault has to be used up by the first matching call. Putting the previous file back is a
    // hard link too, and would otherwise fail in the second case.
    platform::faults::inject(c.point, EIO);
    fs::path temp;
    auto recorded = record(temp);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error().os_code(), EIO);
    // The message must not mention a rollback problem, since the rollback worked and the cause is
    // the injected error alone.
    EXPECT_EQ(recorded.error().full_text().find("Rollback failed"), std::string::npos);
    EXPECT_EQ(shader_folder(), (Names{"glow-1.zip"}));
    EXPECT_EQ(test::read_file(shaderpacks() / "glow-1.zip"), v1_);
    EXPECT_EQ(test::read_file(receipts_path()), receipts_before_);
    // With the previous file back in place the temporary directory holds nothing of value, so it
    // has to go.
    EXPECT_FALSE(fs::exists(temp));
    // Keeps a fault that was not used up from reaching the next case.
    platform::faults::clear_all();
  }
}

TEST_F(NorvaleShaderReceiptFault, FailedRestoreKeepsTheTemporaryDirectory) {
  // Makes the receipt write fail, which is what starts the rollback.
  platform::faults::inject(platform::FaultPoint::Rename, EIO);
  // The publishing link passes; the link that would put the previous file back fails.
  platform::faults::inject(platform::FaultPoint::HardLink, EXDEV, 1, 1);
  fs::path temp;
  auto recorded = record(temp);
  ASSERT_FALSE(recorded.has_value());
  const std::string text = recorded.error().full_text();
  // The path in the message is the one place where the user learns where the previous file now is.
  EXPECT_TRUE(text.starts_with("Rollback failed for " + temp.string() + ": ")) << text;
  EXPECT_NE(text.find(". Partial files may remain; inspect the destination before retrying: "),
            std::string::npos)
      << text;
  EXPECT_EQ(recorded.error().os_code(), EIO);  // the write failure is the cause
  // Removing the directory as usual would delete the previous file, which is no longer in the
  // shader folder.
  ASSERT_TRUE(fs::is_directory(temp));
  EXPECT_EQ(test::read_file(temp / std::string(kPreviousShaderName)), v1_);
  EXPECT_FALSE(fs::exists(shaderpacks() / "glow-1.zip"));
  // The new file had been linked in and was taken out again, because the receipt still describes
  // release 1.0.
  EXPECT_FALSE(fs::exists(shaderpacks() / "glow-2.zip"));
  EXPECT_EQ(test::read_file(receipts_path()), receipts_before_);

  // A later install finds the previous file gone and installs afresh; the kept directory is
  // not swept, since it holds the only copy of the previous file.
  platform::faults::clear_all();
  auto again = install(raw_, "2.0");
  ASSERT_TRUE(again.has_value()) << again.error().full_text();
  EXPECT_EQ(test::read_file(temp / std::string(kPreviousShaderName)), v1_);
  EXPECT_EQ(test::read_file(shaderpacks() / "glow-2.zip"), v2_);
}

TEST_F(NorvaleShaderReceiptFault, AShaderFolderSwappedForALinkDuringTheDownloadIsRefused) {
  const fs::path elsewhere = data_ / "elsewhere";
  fs::path temp;
  auto recorded = record(temp, [&] {
    // The temporary directory moves along with the folder, and through the link each old path
    // still resolves. Opening the files would succeed, so the step has to look at the folder
    // itself to notice the swap.
    fs::rename(shaderpacks(), elsewhere);
    fs::create_directory_symlink(elsewhere, shaderpacks());
  });
  ASSERT_FALSE(recorded.has_value());
  EXPECT_TRUE(recorded.error().full_text().starts_with("Content directory is not a real directory"))
      << recorded.error().full_text();
  EXPECT_EQ(test::read_file(elsewhere / "glow-1.zip"), v1_);
  // Nothing may be written through the link, so the folder behind it keeps release 1.0 alone.
  EXPECT_FALSE(fs::exists(elsewhere / "glow-2.zip"));
  EXPECT_EQ(test::read_file(receipts_path()), receipts_before_);
}

TEST_F(NorvaleShaderInstall, ListingRefreshFetchesTheIconAndFillsTheCache) {
  const std::string raw = catalog({{"2.0", "glow-2.zip", shader_zip("v2"), {}}});
  ASSERT_TRUE(install(raw, "2.0").has_value());
  const fs::path cache = shaderpacks() / ".index/metadata.json";
  // The install itself does not write the listing cache, so its presence later is due to the
  // refresh.
  ASSERT_FALSE(fs::exists(cache));
  CatalogProject project = project_of(raw);
  refresh_norvale_listing_after_install(data_.path(), kInstance, project, test_);
  EXPECT_EQ(icon_requests_.load(), 1);
  ASSERT_TRUE(fs::exists(cache));
  // The cache entry is keyed by the file's state and name, here an active file.
  EXPECT_NE(test::read_file(cache).find("active:glow-2.zip"), std::string::npos);
  // Without an icon nothing is fetched, and a failure of the listing is not reported.
  project.icon.reset();
  // With the game directory gone there is nothing to list. The call returns no status, so the test
  // can only show that it neither throws nor fetches.
  fs::remove_all(game_dir());
  refresh_norvale_listing_after_install(data_.path(), kInstance, project, test_);
  // Still one, the request from the first refresh.
  EXPECT_EQ(icon_requests_.load(), 1);
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
