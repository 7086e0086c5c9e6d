/*
 * Takes one channel of capacity 3 through filling, blocking, draining and closing; each step
 * relies on what the earlier ones left queued, so their order matters.
 */
#include "logs/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(Channel, WorkerLimitBlockingSendCloseAndRoomNotices) {
  BoundedChannel<int> ch(3);
  int v = 1;
  EXPECT_EQ(ch.try_send(v, 2), BoundedChannel<int>::TrySend::Sent);
  v = 2;
  EXPECT_EQ(ch.try_send(v, 2), BoundedChannel<int>::TrySend::Sent);
  v = 3;
  EXPECT_EQ(ch.try_send(v, 2), BoundedChannel<int>::TrySend::Full);  // worker limit reached
  EXPECT_TRUE(ch.send_blocking(3));                                  // reserve for the GUI
  EXPECT_EQ(ch.size(), 3u);

  std::atomic<int> room{0};
  // With 3 items queued there is no room yet; taking 2 below leaves 1, and exactly one notice is
  // expected by the time the blocked sender has finished.
  ch.notify_when_room(2, [&] { ++room; });
  std::atomic<bool> sent{false};
  std::thread gui([&] {
    EXPECT_TRUE(ch.send_blocking(4));  // full: waits for the receiver
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  std::vector<int> out;
  EXPECT_EQ(ch.receive_batch(out, 2), 2u);
  gui.join();
  EXPECT_EQ(room.load(), 1);
  EXPECT_EQ(out, (std::vector<int>{1, 2}));
  EXPECT_EQ(ch.receive_batch(out, 10), 2u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));

  // Closing wakes blocked senders and fails later ones.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ch.send_blocking(i));
  // The queue again holds 3 items and nobody receives, so only close() can end this send, with
  // false.
  std::thread late([&] { EXPECT_FALSE(ch.send_blocking(9)); });
  std::this_thread::sleep_for(10ms);
  ch.close();
  late.join();
  v = 5;
  EXPECT_EQ(ch.try_send(v), BoundedChannel<int>::TrySend::Closed);
}

}  // namespace
}  // namespace tarnwick
