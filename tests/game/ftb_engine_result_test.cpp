// Reading normalized.json into EngineResult.
#include <gtest/gtest.h>

#include "game/ftb/engine_result.h"

namespace vantor::game::ftb {
namespace {

// Holds all members after the identity, so a head placed before it must end with a comma. It mixes
// null members, a left-out sha256, unknown members and the largest u32.
const std::string kTail =
    R"("targets":[{"id":1,"name":"minecraft","version":"1.20.1","type":"game","updated":2}],)"
    R"("files":[{"path":"mods/a.jar","url":null,"size":1,"optional":true,"sha1":null,)"
    R"("sha512":"ff","extra":1}],"blocked":["mods/a.jar"],"server_only_skipped":3,)"
    R"("recommended_memory_mb":4294967295,"minimum_memory_mb":0)";

std::string doc(const std::string& head, const std::string& tail = kTail) {
  return "{" + head + tail + "}";
}

TEST(FtbEngineResult, ReadsTheEngineDocument) {
  auto r = deserialize_engine_result(doc(R"("id":18446744073709551615,"parent":2,"name":"n",)"));
  ASSERT_TRUE(r) << r.error().full_text();
  EngineResult expected;
  // The largest u64; a reader that went through a double would lose its last digits.
  expected.id = 18446744073709551615u;
  expected.parent = 2;
  expected.name = "n";
  expected.targets = {{"minecraft", "1.20.1", "game"}};
  // A null url or sha1 and the absent sha256 all read as nullopt, and the unknown member extra is
  // ignored.
  expected.files = {{"mods/a.jar", std::nullopt, 1, true, std::nullopt, std::nullopt, "ff"}};
  expected.blocked = {"mods/a.jar"};
  expected.server_only_skipped = 3;
  // minimum_memory_mb is not set on expected, so the comparison needs its default to be the 0 in
  // the document.
  expected.recommended_memory_mb = 4294967295u;
  EXPECT_EQ(*r, expected);
}

// The reading error without its position.
std::string message(const ErrorChain& e) {
  std::string text = e.full_text();
  // Without a position find returns npos, and substr then keeps the whole text.
  return text.substr(0, text.find(" at line "));
}

TEST(FtbEngineResult, Refusals) {
  struct Case {
    std::string label, json, message;
  };
  // Keys match by exact case: ID and Name count as unknown, so name is the one missing. For the
  // memory case the tail is cut before 4294967295 and continued with 4294967296, one above the u32
  // range.
  const Case cases[] = {
      {"no parent", doc(R"("id":1,"name":"n",)"), "missing field `parent`"},
      {"blocked twice", doc(R"("id":1,"parent":2,"name":"n","blocked":[],)"),
       "duplicate field `blocked`"},
      {"negative", doc(R"("id":-1,"parent":2,"name":"n",)"),
       "invalid value: integer `-1`, expected u64"},
      {"memory above u32",
       doc(R"("id":1,"parent":2,"name":"n",)",
           kTail.substr(0, kTail.find("4294967295")) + "4294967296,\"minimum_memory_mb\":0"),
       "invalid value: integer `4294967296`, expected u32"},
      {"case of keys", doc(R"("ID":1,"id":1,"parent":2,"Name":"n",)"), "missing field `name`"},
  };
  for (const auto& c : cases) {
    auto r = deserialize_engine_result(c.json);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(message(r.error()), c.message) << c.label;
  }
  // url and the digests are left out too, but optional is the member reported.
  auto file = deserialize_engine_file(R"({"path":"a","size":1})");
  ASSERT_FALSE(file);
  EXPECT_EQ(message(file.error()), "missing field `optional`");
  auto target = deserialize_engine_target(R"({"name":"java","version":"17"})");
  ASSERT_FALSE(target);
  EXPECT_EQ(message(target.error()), "missing field `type`");
}

}  // namespace
}  // namespace vantor::game::ftb
