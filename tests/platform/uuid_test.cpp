/*
 * Checks that new ids come in canonical version 4 form without repeats, and that normalize_uuid
 * brings other spellings to that form or rejects them.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/uuid.h"

namespace tarnwick {
namespace {

TEST(Uuid, NewIdsAreLowerCaseVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    // Stops the test on a wrong length, since the checks below index into the id.
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(normalize_uuid(id), id);
    // In the 8-4-4-4-12 layout index 14 is the version digit and index 19 the variant, whose top
    // bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a single repeat would leave 199.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, NormalizeAcceptsHyphenatedOrBareHexInEitherCase) {
  const std::string canonical = "5b0c2f4e-8a1d-4c3b-9e7f-0123456789ab";
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"5b0c2f4e-8a1d-4c3b-9e7f-0123456789ab", canonical},
      {"5B0C2F4E-8A1D-4C3B-9E7F-0123456789AB", canonical},
      {"5b0c2f4e8a1d4c3b9e7f0123456789ab", canonical},
      {"", std::nullopt},
      {"5b0c2f4e-8a1d-4c3b-9e7f-0123456789a", std::nullopt},   // short
      {"5b0c2f4e-8a1d-4c3b-9e7f-0123456789ag", std::nullopt},  // not hex
      {"5b0c2f4e8-a1d-4c3b-9e7f-0123456789ab", std::nullopt},  // hyphen misplaced
      {"5b0c2f4e-8a1d-4c3b-9e7f-01234567-9ab", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_uuid(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tarnwick
