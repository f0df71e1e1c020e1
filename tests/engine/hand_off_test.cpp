// A stop requested on the token a hand-off was made with ends it at once for
// both sides: a producer waiting for room and a consumer waiting for an item
// return false instead of waiting for ever, which is how a failed copy stops
// the threads reading ahead of it.
#include "engine/util/hand_off.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

namespace vornel::engine {
namespace {

TEST(HandOffTest, ItemsPassInOrderUntilClosed) {
  std::stop_source stop;
  HandOff<int> hand_off(2, stop.get_token());
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(hand_off.Put(i));
    hand_off.Close();
  });
  int item = -1, expected = 0;
  while (hand_off.Take(&item)) EXPECT_EQ(item, expected++);
  producer.join();
  EXPECT_EQ(expected, 100);
}

TEST(HandOffTest, StopReleasesBothWaitingSides) {
  std::stop_source stop;
  HandOff<int> full(1, stop.get_token());
  HandOff<int> empty(1, stop.get_token());
  ASSERT_TRUE(full.Put(1));
  auto put = std::async(std::launch::async, [&] { return full.Put(2); });
  auto take = std::async(std::launch::async, [&] {
    int item = 0;
    return empty.Take(&item);
  });
  // Both are waiting (or about to): neither may return before the stop.
  EXPECT_EQ(put.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(take.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(put.get());
  EXPECT_FALSE(take.get());
  int item = 0;
  EXPECT_FALSE(full.Take(&item)) << "items waiting are dropped";
  EXPECT_FALSE(full.TryTake(&item));
}

}  // namespace
}  // namespace vornel::engine
