/*
 * Feeds raw catalog text to the structural check and compares the exact error text, then tries the
 * rules for identifiers, digests, kinds and file names on single values. The expected messages
 * show the order of the check: size first, then JSON syntax, then schema, projects, versions and
 * artifact addresses. The tests share no state, and apart from one catalog read from a fixture
 * file their input is built in memory.
 */
#include "game/norvale_catalog/document.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vantor::game::norvale_catalog {
namespace {

// Wraps one file value in an otherwise valid document, so an error can only come from that value.
// For {"url":7} the text is {"schema":1,"projects":[{"versions":[{"file":{"url":7}}]}]}.
std::string with_release(std::string_view file) {
  return std::string(R"({"schema":1,"projects":[{"versions":[{"file":)") + std::string(file) +
         "}]}]}";
}

TEST(NorvaleCatalogDocument, StructuralCheckTable) {
  struct Case {
    std::string bytes;
    std::string error;  // empty: passes
  };
  // The schema has to be the integer 1: 2, 1.0 and the string "1" get the same message as an
  // absent key or an array at the root. Unknown keys such as x pass, and so does a project with an
  // empty version list.
  const Case cases[] = {
      {test::read_fixture("norvale_catalog/catalog.json"), ""},
      {R"({"schema":1,"projects":[{"versions":[]}],"x":{"y":[1]}})", ""},
      {R"({"schema":2,"projects":[]})", "Unsupported Norvale catalog schema"},
      {R"({"schema":1.0,"projects":[]})", "Unsupported Norvale catalog schema"},
      {R"({"schema":"1","projects":[]})", "Unsupported Norvale catalog schema"},
      {R"({"projects":[]})", "Unsupported Norvale catalog schema"},
      {R"([1])", "Unsupported Norvale catalog schema"},
      {R"({"schema":1})", "Missing Norvale catalog projects"},
      {R"({"schema":1,"projects":{}})", "Missing Norvale catalog projects"},
      {R"({"schema":1,"projects":["p"]})", "Missing Norvale catalog versions"},
      {R"({"schema":1,"projects":[{"id":"p"}]})", "Missing Norvale catalog versions"},
      {R"({"schema":1,"projects":[{"versions":[{"version":"1"}]}]})",
       "Missing Norvale artifact URL"},
      {with_release(R"({"name":"a.nvmod"})"), "Missing Norvale artifact URL"},
      {with_release(R"({"url":7})"), "Missing Norvale artifact URL"},
      {with_release(R"({"url":"http://cdn.example.org/a"})"),
       "Norvale installation requires HTTPS artifact URLs"},
      {with_release(R"({"url":"https://user@cdn.example.org/a"})"),
       "Norvale installation requires HTTPS artifact URLs"},
      {with_release(R"({"url":"https://:pw@cdn.example.org/a"})"),
       "Norvale installation requires HTTPS artifact URLs"},
      {with_release(R"({"url":"/relative/a"})"),
       "Norvale installation requires HTTPS artifact URLs"},
      {with_release(R"({"url":"HTTPS://cdn.example.org:8443/a?b#c"})"), ""},
      // Of a repeated key the later value counts.
      {with_release(R"({"url":"http://x.example.org/","url":"https://cdn.example.org/a"})"), ""},
  };
  for (const Case& c : cases) {
    const auto result = validate_norvale_catalog_value(c.bytes);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << c.bytes << ": " << result.error().full_text();
    } else {
      ASSERT_FALSE(result.has_value()) << c.bytes;
      EXPECT_EQ(result.error().full_text(), c.error) << c.bytes;
    }
  }
}

TEST(NorvaleCatalogDocument, SizeCapComesBeforeParsing) {
  // These 26 characters are padded with spaces, which JSON allows after the value, so length alone
  // decides: exactly the cap passes and one byte more does not.
  std::string exact = R"({"schema":1,"projects":[]})";
  exact.resize(kCatalogByteCap, ' ');
  EXPECT_TRUE(validate_norvale_catalog_value(exact).has_value());
  exact.push_back(' ');
  auto over = validate_norvale_catalog_value(exact);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().full_text(), "Norvale catalog exceeds 16 MiB");
  // This is not JSON either, so getting the size message shows that the parser was never reached.
  std::string garbage(kCatalogByteCap + 1, '{');
  EXPECT_EQ(validate_norvale_catalog_value(garbage).error().full_text(),
            "Norvale catalog exceeds 16 MiB");
}

TEST(NorvaleCatalogDocument, SyntaxErrorsAreTheReadersOwn) {
  // The text after the complete document makes this a syntax error. Only the kind is compared,
  // which leaves the wording to the JSON reader.
  auto result = validate_norvale_catalog_value(R"({"schema":1,"projects":[]} x)");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Json);
}

TEST(NorvaleCatalogDocument, IdentifierDigestAndFileRules) {
  EXPECT_TRUE(is_catalog_id("sky_mod_2"));
  EXPECT_TRUE(is_catalog_id(std::string(64, 'a')));
  for (std::string_view bad : {"", "sky-mod", "Sky", "sky mod", "ä"})
    EXPECT_FALSE(is_catalog_id(bad)) << bad;
  EXPECT_FALSE(is_catalog_id(std::string(65, 'a')));

  // A digest is exactly 64 hex digits in lower case.
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'f')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'F')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'f')));

  const auto mod = *find_catalog_kind("mod");
  const auto pack = *find_catalog_kind("resourcepack");
  EXPECT_TRUE(is_catalog_file_name("a.nvmod", mod));
  EXPECT_FALSE(is_catalog_file_name("a.NVMOD", mod));
  EXPECT_FALSE(is_catalog_file_name("a.zip", mod));
  EXPECT_TRUE(is_catalog_file_name("a.zip", pack));
  // From here the extension fits the kind, so the refusal comes from the stem: a path, a Windows
  // device name, a leading dot.
  EXPECT_FALSE(is_catalog_file_name("../a.zip", pack));
  EXPECT_FALSE(is_catalog_file_name("con.zip", pack));
  EXPECT_FALSE(is_catalog_file_name(".hidden.zip", pack));
  EXPECT_FALSE(is_catalog_file_name(".vantor-import-a1b2c3.zip", pack));
  EXPECT_FALSE(find_catalog_kind("Mod").has_value());
}

}  // namespace
}  // namespace vantor::game::norvale_catalog
