/*
 * Runs texts through read_number and keys through key_unit_seconds and compares the results with
 * expected ones. A row first has to agree on whether there is a number at all; after that come its
 * value, in seconds for durations, and its duration flag. A key's unit is checked as its factor to
 * seconds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fields/field.h"

namespace tarnwick {
namespace {

struct NumberCase {
  const char* text;
  std::optional<double> value;
  bool duration = false;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, Reads) {
  const auto n = read_number(GetParam().text);
  ASSERT_EQ(n.has_value(), GetParam().value.has_value()) << GetParam().text;
  // Both sides are empty for a refused text, and dereferencing an empty optional is undefined.
  if (!n) return;
  EXPECT_DOUBLE_EQ(n->value, *GetParam().value) << GetParam().text;
  EXPECT_EQ(n->duration, GetParam().duration) << GetParam().text;
}

// Units add up: 1h30m is 3600 + 1800 = 5400 and 1m30.5s is 60 + 30.5 = 90.5, while 5m30 is refused
// since its last number has no unit. 1e400 is beyond a double's range.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadNumberTest,
    ::testing::Values(NumberCase{"500", 500}, NumberCase{"-1.5e3", -1500}, NumberCase{"+7", 7},
                      NumberCase{"0.25", 0.25}, NumberCase{".5", 0.5},
                      NumberCase{"123456789012345678901", 123456789012345678901.0},
                      NumberCase{"163ms", 0.163, true}, NumberCase{"1.5s", 1.5, true},
                      NumberCase{"2m", 120, true}, NumberCase{"1h30m", 5400, true},
                      NumberCase{"-2s", -2, true}, NumberCase{"250us", 250e-6, true},
                      NumberCase{"3\xC2\xB5s", 3e-6, true}, NumberCase{"10ns", 1e-8, true},
                      NumberCase{"1m30.5s", 90.5, true},
                      // Text: not a number as a whole.
                      NumberCase{"", std::nullopt}, NumberCase{"abc", std::nullopt},
                      NumberCase{"1e3s", std::nullopt}, NumberCase{"10MB", std::nullopt},
                      NumberCase{"5m30", std::nullopt}, NumberCase{"0x10", std::nullopt},
                      NumberCase{"1e400", std::nullopt}, NumberCase{"ms", std::nullopt},
                      NumberCase{"-", std::nullopt}, NumberCase{" 5", std::nullopt},
                      NumberCase{"5 ", std::nullopt}, NumberCase{"1.2.3", std::nullopt},
                      NumberCase{"1-2s", std::nullopt}));

// A suffix counts after an underscore or in camel case, and needs a name before it, so "_ms" alone
// gives nothing.
TEST(KeyUnit, NamedBySuffix) {
  EXPECT_EQ(key_unit_seconds("latency_ms"), 1e-3);
  EXPECT_EQ(key_unit_seconds("durationMs"), 1e-3);
  EXPECT_EQ(key_unit_seconds("elapsed_seconds"), 1.0);
  EXPECT_EQ(key_unit_seconds("took_us"), 1e-6);
  EXPECT_EQ(key_unit_seconds("gc_pause_nanos"), 1e-9);
  EXPECT_EQ(key_unit_seconds("duration"), std::nullopt);
  EXPECT_EQ(key_unit_seconds("items"), std::nullopt);
  EXPECT_EQ(key_unit_seconds("_ms"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
