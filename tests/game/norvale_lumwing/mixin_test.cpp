/*
 * Checks the ten mixin texts, the fingerprint over them and the files written from them. The
 * resources in the source tree are the reference for the bytes, and a digest computed here is the
 * reference for the fingerprint. The TOML text, first in the table, is parsed and compared with
 * the expected modules and injections. Some tests reach a text by its index, so they rely on the
 * order that kNames fixes. The last two tests write the texts into a temporary directory, once
 * directly and once through the probe.
 */
#include "game/norvale_lumwing/mixin.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "game/content/toml_metadata.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace vantor::game::norvale_lumwing {
namespace {

// The order matters, because the fingerprint depends on it. Position 0 has to stay the TOML
// manifest and position 8 relay.rs, since tests below read those two by index.
const std::vector<std::string> kNames = {
    "norvale-mixin.toml", "textures.rs", "unpack.rs", "own.rs",   "services.rs",
    "download.rs",        "cache.rs",    "lookup.rs", "relay.rs", "relay_resolve.rs"};

std::string resource_text(const std::string& name) {
  return test::read_file(std::filesystem::path(VANTOR_FIXTURES_DIR) / ".." / ".." / "resources" /
                         "lumwing" / name);
}

// The skin host the build wrote into textures.rs in place of its placeholder.
std::string built_skin_host(std::string_view textures) {
  // The host is read from the built text itself, so the byte comparison accepts whichever host the
  // build put in and still checks the bytes around it. Without the marker line a dummy value goes
  // into the comparison instead.
  const std::string_view marker = "const SKIN_HOST: &str = \"";
  size_t start = textures.find(marker);
  if (start == std::string_view::npos) return "<none>";
  start += marker.size();
  return std::string(textures.substr(start, textures.find('"', start) - start));
}

// The same digest as a second, separate computation: the whole stream built first, then
// hashed at once.
std::string independent_fingerprint(std::span<const MixinFile> files) {
  std::string stream;
  for (const MixinFile& f : files) {
    stream += f.name;
    // The text's length goes in as eight bytes, lowest first: 300 bytes (0x12C) give 2C 01 and six
    // zero bytes. It stands between name and text, so a byte moved from one to the other changes
    // the stream.
    for (int i = 0; i < 8; ++i)
      stream.push_back(static_cast<char>((f.text.size() >> (8 * i)) & 0xFF));
    stream += f.text;
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(stream.data()), stream.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  // Each call writes two digits and a terminator, which the next call overwrites. The last
  // terminator lands at index 64, the final place in the array.
  for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(LumwingMixin, CarriesTheTenTextsInTableOrderByteForByte) {
  auto files = lumwing_mixin_files();
  ASSERT_EQ(files.size(), kNames.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_EQ(files[i].name, kNames[i]);
    std::string expected = resource_text(kNames[i]);
    if (kNames[i] == "textures.rs") {
      const std::string placeholder = "@VANTOR_LUMWING_SKIN_HOST@";
      // If the resource has lost its placeholder, find() gives npos and replace() throws, which
      // fails the test rather than comparing the wrong text.
      expected.replace(expected.find(placeholder), placeholder.size(),
                       built_skin_host(files[i].text));
    }
    // Comparing inside EXPECT_TRUE keeps a failure short: it prints the file's name and not two
    // whole source texts.
    EXPECT_TRUE(files[i].text == expected) << kNames[i];
  }
}

TEST(LumwingMixin, FingerprintIsComputedOnceAndMatchesAnIndependentDigest) {
  const std::string expected = independent_fingerprint(lumwing_mixin_files());
  // The vector has its full size before a thread starts, so the references to its slots stay
  // valid, and each thread writes only its own slot.
  std::vector<const std::string*> seen(4);
  {
    // A jthread joins when it is destroyed, so at the end of this block the four slots are filled
    // and can be read without a lock.
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &lumwing_mixin_fingerprint(); });
  }
  for (const std::string* fingerprint : seen) {
    EXPECT_EQ(fingerprint, seen.front()) << "one value for the whole process";
    EXPECT_EQ(*fingerprint, expected);
  }
  EXPECT_EQ(expected.size(), 64u);
}

TEST(LumwingMixin, FingerprintChangesWithAnyByteNameOrOrder) {
  // In the last variant name and text joined together read the same as in the base, so only the
  // length between them tells the two apart: 9 bytes for the base text, 10 for the variant.
  const std::vector<MixinFile> base = {{"a.rs", "fn a() {}"}, {"b.rs", "fn b() {}"}};
  const std::vector<std::vector<MixinFile>> variants = {
      {{"a.rs", "fn a() {} "}, {"b.rs", "fn b() {}"}},  // one byte more in a text
      {{"a.rs", "fn a() {}"}, {"c.rs", "fn b() {}"}},   // one byte of a name
      {{"b.rs", "fn b() {}"}, {"a.rs", "fn a() {}"}},   // two entries swapped
      {{"a.r", "sfn a() {}"}, {"b.rs", "fn b() {}"}},   // a byte moved from name to text
  };
  std::vector<std::string> seen = {mixin_fingerprint(base)};
  for (const auto& variant : variants) seen.push_back(mixin_fingerprint(variant));
  // unique() compares neighbours only, so equal fingerprints have to be sorted next to each other
  // first. It returns the end only if the five values differ.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "every variant differs";
}

TEST(LumwingMixin, ManifestBindsTheModulesAndInjectionsAsTabled) {
  auto manifest = content::lookup_toml_metadata(lumwing_mixin_files()[0].text);
  ASSERT_TRUE(manifest) << manifest.error().full_text();
  const toml::table& doc = *manifest;
  EXPECT_EQ(doc["mod"]["id"].value<std::string>(), "vantor_lumwing");
  EXPECT_EQ(doc["mod"]["version"].value<std::string>(), "1.0.0");
  EXPECT_EQ(doc["mod"]["priority"].value<int64_t>(), 1000);

  struct Module {
    const char *id, *file, *name, *source;
  };
  const Module modules[] = {
      {"relay", "crates/norvale-friends/src/lib.rs", "vantor_relay", "relay.rs"},
      {"textures", "crates/norvale-client-render/src/skins.rs", "vantor_lumwing", "textures.rs"},
  };
  const toml::array* module_list = doc["module"].as_array();
  // The size is checked first because the loop indexes the parsed array by position. Modules have
  // to stand in the manifest in the order of the table above.
  ASSERT_TRUE(module_list && module_list->size() == std::size(modules));
  for (size_t i = 0; i < std::size(modules); ++i) {
    const toml::table* found = (*module_list)[i].as_table();
    ASSERT_TRUE(found);
    const toml::table& m = *found;
    EXPECT_EQ(m["id"].value<std::string>(), modules[i].id);
    EXPECT_EQ(m["file"].value<std::string>(), modules[i].file);
    EXPECT_EQ(m["name"].value<std::string>(), modules[i].name);
    EXPECT_EQ(m["source"].value<std::string>(), modules[i].source);
  }

  struct Injection {
    const char *id, *target, *helper;
    std::vector<std::string> bindings;
  };
  // The id and the helper's file name are separate things: cape_without_skin uses lookup.rs.
  // Bindings are listed in order, and the comparison below depends on that order.
  const Injection injections[] = {
      {"relay_resolve", "norvale_friends::resolve_relay", "relay_resolve.rs", {"url"}},
      {"unpack", "norvale_client_render::skins::unpack", "unpack.rs", {"value", "signature"}},
      {"own", "norvale_client_render::auth::own_textures", "own.rs", {"session"}},
      {"services",
       "norvale_client_render::skins::services_profile_textures",
       "services.rs",
       {"profile"}},
      {"download", "norvale_client_render::skins::http_get", "download.rs", {"url"}},
      {"cache", "norvale_client_render::skins::texture_hash", "cache.rs", {"url"}},
      {"cape_without_skin",
       "norvale_client_render::skins::lookup",
       "lookup.rs",
       {"textures", "require_secure", "download"}},
  };
  const toml::array* injection_list = doc["injection"].as_array();
  ASSERT_TRUE(injection_list && injection_list->size() == std::size(injections));
  for (size_t i = 0; i < std::size(injections); ++i) {
    const toml::table* found = (*injection_list)[i].as_table();
    ASSERT_TRUE(found);
    const toml::table& in = *found;
    const Injection& want = injections[i];
    EXPECT_EQ(in["id"].value<std::string>(), want.id);
    EXPECT_EQ(in["target"].value<std::string>(), want.target) << want.id;
    // Kind and cancellable are the same for every injection, so they are checked here and have no
    // column in the table.
    EXPECT_EQ(in["kind"].value<std::string>(), "HEAD") << want.id;
    EXPECT_EQ(in["cancellable"].value<bool>(), true) << want.id;
    EXPECT_EQ(in["helper"].value<std::string>(), want.helper) << want.id;
    const toml::array* bindings = in["bindings"].as_array();
    ASSERT_TRUE(bindings) << want.id;
    std::vector<std::string> names;
    for (const toml::node& b : *bindings) {
      const toml::table* binding = b.as_table();
      ASSERT_TRUE(binding && (*binding)["ty"].is_string() && (*binding)["value"].is_string())
          << want.id;
      // A binding without a name adds an empty string, which then fails the comparison with the
      // expected names.
      names.push_back((*binding)["name"].value_or(std::string()));
    }
    EXPECT_EQ(names, want.bindings) << want.id;
    // Every binding passes the target's parameter of the same name.
    for (const toml::node& b : *bindings) {
      std::string value = (*b.as_table())["value"].value_or(std::string());
      std::string name = (*b.as_table())["name"].value_or(std::string());
      // For a binding named url, the value may be url or &mut url; any other expression fails.
      EXPECT_TRUE(value == name || value == "&mut " + name) << want.id << " " << name;
    }
  }
  // Every helper and module source is a file of the table.
  for (const toml::node& in : *injection_list)
    EXPECT_NE(
        std::find(kNames.begin(), kNames.end(), (*in.as_table())["helper"].value_or(std::string())),
        kNames.end());
}

TEST(LumwingMixin, WritesTheTextsIntoTheBuildInput) {
  test::TempDir dir;
  ASSERT_TRUE(write_lumwing_mixin(dir.path()));
  ASSERT_TRUE(write_lumwing_mixin(dir.path())) << "writing again replaces the files";
  std::vector<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "vantor_lumwing"))
    present.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  // Equal lists rule out missing files as well as extra ones.
  std::sort(present.begin(), present.end());
  std::vector<std::string> expected = kNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(present, expected) << "no temporary is left beside them";
  for (const MixinFile& f : lumwing_mixin_files())
    EXPECT_TRUE(test::read_file(dir / "vantor_lumwing" / std::string(f.name)) == f.text) << f.name;
}

TEST(LumwingMixin, ProbeWritesTheTextsAndPrintsTheFingerprint) {
  test::TempDir dir;
  test::ProbeRun run = test::run_probe("norvale mixin '" + dir.path().string() + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  // The whole output is compared, so the probe may print nothing besides the fingerprint and a
  // newline.
  EXPECT_EQ(run.out, lumwing_mixin_fingerprint() + "\n");
  EXPECT_TRUE(test::read_file(dir / "vantor_lumwing" / "relay.rs") ==
              lumwing_mixin_files()[8].text);
}

}  // namespace
}  // namespace vantor::game::norvale_lumwing
