/*
 * Wipes a parsed tree and checks both its remaining shape and the memory that held a secret.
 */
#include "records/json_wipe.h"

#include <gtest/gtest.h>

#include "records/json_writer.h"

namespace vantor::records {
namespace {

TEST(JsonWipe, EmptiesNestedStringsAndKeysAndKeepsTheShape) {
  auto tree =
      read_json_value(R"({"access_token":"secret-token-that-is-longer-than-a-short-string",)"
                      R"("user":{"name":"Alex","ids":["a1",["b2"],7,true,null]},"n":1})");
  ASSERT_TRUE(tree);
  const std::string* token = tree->find("access_token")->as_string();
  // Taken before the wipe, because the check at the end reads this same buffer. That works only
  // while wiping keeps the string's allocation.
  const char* token_bytes = token->data();
  const size_t token_capacity = token->capacity();

  wipe_json_tree(*tree);

  JsonWriter w(JsonWriter::Layout::Compact);
  write_json_tree(w, *tree);
  EXPECT_EQ(w.bytes(), R"({"":"","":{"":"","":["",[""],7,true,null]},"":1})");
  for (size_t i = 0; i < token_capacity; ++i) ASSERT_EQ(token_bytes[i], '\0') << i;
}

}  // namespace
}  // namespace vantor::records
