/*
 * Checks a channel between two threads and at a fixed capacity: values sent before the close still
 * arrive in order, and sends after it fail.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenClosedAndDrained) {
  Channel<int> ch;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ch.send(i);
    ch.close();
  });
  int expected = 0;
  while (auto v = ch.receive()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 100);
  producer.join();
  EXPECT_FALSE(ch.send(1));
}

TEST(Channel, BoundedTrySendReportsFull) {
  Channel<int> ch(1);
  EXPECT_EQ(ch.try_send(1), Channel<int>::TrySend::Sent);
  EXPECT_EQ(ch.try_send(2), Channel<int>::TrySend::Full);
  EXPECT_EQ(*ch.try_receive(), 1);
  // The receive above emptied the single slot, so the refusal below comes from the close alone.
  ch.close();
  EXPECT_EQ(ch.try_send(3), Channel<int>::TrySend::Closed);
}

}  // namespace
}  // namespace vantor
