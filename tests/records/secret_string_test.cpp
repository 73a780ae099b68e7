#include "records/secret_string.h"

#include <gtest/gtest.h>

namespace vantor::records {
namespace {

TEST(SecretString, WipeZerosTheWholeBuffer) {
  SecretString secret(std::string(200, 'k'));
  const char* data = secret.reveal().data();
  size_t capacity = secret.reveal().capacity();
  secret.wipe();
  EXPECT_TRUE(secret.empty());
  // The buffer is still the string's own (clear() keeps it), so reading it is defined.
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
}

TEST(SecretString, CopiesAndMovesKeepTheText) {
  SecretString a(std::string("token"));
  SecretString b = a;
  SecretString c = std::move(a);
  EXPECT_EQ(b.reveal(), "token");
  EXPECT_EQ(c.reveal(), "token");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is wiped and empty
  b = SecretString(std::string("other"));
  EXPECT_EQ(b.reveal(), "other");
}

}  // namespace
}  // namespace vantor::records
