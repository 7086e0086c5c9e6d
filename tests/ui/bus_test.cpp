/*
 * Checks how AppCtx::publish hands messages to subscribers: each Subscription has its own queue,
 * read in order with poll, which gives nullopt once the queue is empty. The cases cover no
 * subscribers, late subscribing, unsubscribing and dropping a Subscription without unsubscribing.
 * Tests that look at log output create ScopedLogCapture before the context, so it is in place for
 * whatever the context logs.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "kube/kube_svc.h"
#include "platform/diagnostic_log.h"
#include "ui/app_view.h"

namespace tarnwick {
namespace {

AppCtx make_ctx() {
  return AppCtx(std::make_unique<KubeSvc>(), std::make_shared<AppConfig>());
}

TEST(Bus, PublishWithoutSubscribersDoesNothing) {
  ScopedLogCapture log;
  AppCtx ctx = make_ctx();
  ctx.publish(msg::Exit{});
  EXPECT_TRUE(log.events().empty());
}

TEST(Bus, EverySubscriberGetsOneCopyInPublishingOrder) {
  AppCtx ctx = make_ctx();
  std::vector<Subscription> subs;
  for (int i = 0; i < 5; ++i) subs.push_back(ctx.subscribe_updates());
  // Ids start at 1 and go up by one within a context.
  EXPECT_EQ(subs.front().id, 1u);
  EXPECT_EQ(subs.back().id, 5u);
  ctx.publish(msg::ContextChanged{"a"});
  ctx.publish(msg::Exit{});
  for (auto& s : subs) {
    EXPECT_EQ(s.poll(), AppMsg(msg::ContextChanged{"a"}));
    EXPECT_EQ(s.poll(), AppMsg(msg::Exit{}));
    EXPECT_EQ(s.poll(), std::nullopt);
  }
}

TEST(Bus, PublishingAsksForAFrameInWhichSubscribersTakeIt) {
  AppCtx ctx = make_ctx();
  int repaints = 0;
  ctx.request_repaint = [&repaints] { ++repaints; };
  Subscription s = ctx.subscribe_updates();
  ctx.publish(msg::NamespacesChanged{});
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(s.poll(), AppMsg(msg::NamespacesChanged{}));
}

TEST(Bus, LaterSubscriberDoesNotSeeEarlierMessage) {
  AppCtx ctx = make_ctx();
  ctx.publish(msg::NamespacesChanged{});
  Subscription s = ctx.subscribe_updates();
  EXPECT_EQ(s.poll(), std::nullopt);
}

TEST(Bus, UnsubscribeKeepsQueuedMessagesReadable) {
  AppCtx ctx = make_ctx();
  Subscription s = ctx.subscribe_updates();
  ctx.publish(msg::NamespacesChanged{});
  // Unsubscribing stops new deliveries only: the message already queued can still be read, while
  // the Exit published afterwards does not arrive.
  ctx.unsubscribe(s.id);
  ctx.unsubscribe(12345);  // unknown ids are ignored
  ctx.publish(msg::Exit{});
  EXPECT_EQ(s.poll(), AppMsg(msg::NamespacesChanged{}));
  EXPECT_EQ(s.poll(), std::nullopt);
}

TEST(Bus, DroppedSubscriptionReportsClosedChannelAndOthersStillReceive) {
  ScopedLogCapture log;
  AppCtx ctx = make_ctx();
  Subscription keep = ctx.subscribe_updates();
  { Subscription dropped = ctx.subscribe_updates(); }
  // The inner scope has destroyed dropped without a call to unsubscribe, so its entry is still
  // registered when publishing starts.
  LoadPodsData data{
      {PodData{.name = "p", .namespace_ = "ns", .containers = {"c"}}}, "ctx", 60, false};
  ctx.publish(msg::LoadPods{data});
  ctx.publish(msg::Exit{});
  // One closed entry and two messages give two errors, so a failed send does not remove the entry.
  EXPECT_EQ(log.count(LogLevel::Error, "tarnwick::app_view",
                      "Failed to publish msg: sending on a closed channel"),
            2u);
  EXPECT_EQ(keep.poll(), AppMsg(msg::LoadPods{data}));
  EXPECT_EQ(ctx.subscribers.size(), 2u);  // the dead entry stays registered
}

}  // namespace
}  // namespace tarnwick
