#include "core/wipe.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Wipe, ZerosTheWholeBufferOfAStringThatShrank) {
  std::string secret(200, 'k');
  secret.resize(3);
  const char* data = secret.data();
  const size_t capacity = secret.capacity();
  wipe_string(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), data);
  // The buffer is still the string's own (clear() keeps it), so reading it is defined.
  for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
}

}  // namespace
}  // namespace vantor
