/*
 * Runs searches through SearchSvc and reads the SearchAdded messages from its channel, to check
 * that a pattern keeps its remembered colour unless the caller gives one, and that an invalid
 * pattern only returns an error.
 */
#include "logs/search_svc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {
namespace {

TEST(SearchSvcColors, SamePatternSameColourUnlessGiven) {
  // The random part makes the pattern new, so no colour remembered for another test can interfere.
  const std::string pattern = "colour-memory-" + random_uuid_v4().to_string();
  const Rgba first = remembered_color(pattern);
  EXPECT_EQ(first.a, 255);
  EXPECT_EQ(remembered_color(pattern), first);

  auto channel = std::make_shared<WorkerChannel>(kChannelCapacity);
  SearchSvc svc(channel, {});
  ASSERT_TRUE(svc.search(std::nullopt, "a", pattern, std::nullopt));
  ASSERT_TRUE(svc.search(std::nullopt, "b", pattern, Rgba{1, 2, 3, 4}));
  std::vector<WorkerMsg> out;
  channel->receive_batch(out, 10);
  ASSERT_EQ(out.size(), 2u);
  const auto& a = std::get<SearchAdded>(out[0]).search;
  const auto& b = std::get<SearchAdded>(out[1]).search;
  EXPECT_EQ(a->style.read()->color, first);
  EXPECT_EQ(b->style.read()->color, (Rgba{1, 2, 3, 4}));
  EXPECT_EQ(a->style.read()->icon, U'\u23FA');
  EXPECT_NE(a->id, b->id);

  auto bad = svc.search(std::nullopt, "bad", "[unclosed", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("missing ]"), std::string::npos) << bad.error().message;
  // The receive_batch above emptied the channel, so 0 means the refused search sent nothing.
  EXPECT_EQ(channel->size(), 0u);
}

}  // namespace
}  // namespace tarnwick
