/*
 * Pins how text is cut to a length, made fit for a label and folded so that case no longer
 * matters. Limits count bytes, yet a cut must not split a UTF-8 character. The fold cases run as a
 * parameterized suite, so each text is reported as a test of its own.
 */
#include "platform/text_limits.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(TextLimits, CutsOnCharacterBoundaries) {
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
  // "é" is two bytes and "💾" four: a cut inside either moves before it.
  EXPECT_EQ(utf8_prefix("a\xC3\xA9z", 2), "a");
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x92\xBEz", 4), "a");
  EXPECT_EQ(utf8_prefix("a\xF0\x9F\x92\xBEz", 5), "a\xF0\x9F\x92\xBE");

  // A name of exactly the limit stays unmarked. A longer one keeps that many bytes and gains the
  // ellipsis on top.
  EXPECT_EQ(capped_name(std::string(kMaxDrawnNameBytes, 'p')),
            std::string(kMaxDrawnNameBytes, 'p'));
  const std::string long_name(1 << 20, 'p');
  EXPECT_EQ(capped_name(long_name), std::string(kMaxDrawnNameBytes, 'p') + "\u2026");
}

TEST(TextLimits, LabelTextShowsWholeAndHidesNoIdentifier) {
  // The word joiner has no width, so it can part neighbouring hash signs without a visible change.
  const std::string joiner = "\u2060";
  EXPECT_EQ(label_text("default"), "default");
  EXPECT_EQ(label_text("default##spoof"), "default#" + joiner + "#spoof");
  EXPECT_EQ(label_text("a###b"), "a#" + joiner + "#" + joiner + "#b");
  EXPECT_EQ(label_text("#a#"), "#a#");
  // Capping and joining must work together here: the long run is cut, and still no two signs may
  // touch.
  EXPECT_EQ(label_text(std::string(1000, '#')).find("##"), std::string::npos);
  EXPECT_EQ(label_text(std::string(1000, 'x')), std::string(kMaxDrawnNameBytes, 'x') + "\u2026");
}

struct FoldCase {
  const char* text;
  const char* folded;
};
class FoldCaseTest : public ::testing::TestWithParam<FoldCase> {};
TEST_P(FoldCaseTest, FoldsByUnicodeRules) {
  EXPECT_EQ(fold_case(GetParam().text), GetParam().folded);
}
// Straße is split into two literals because a hex escape takes in all hex digits that follow it,
// so the e would join \x9F.
INSTANTIATE_TEST_SUITE_P(
    Texts, FoldCaseTest,
    ::testing::Values(FoldCase{"Kube-System", "kube-system"},
                      FoldCase{"\xC3\x84rger", "\xC3\xA4rger"},   // Ärger
                      FoldCase{"A\xCC\x88rger", "\xC3\xA4rger"},  // Ä decomposed
                      FoldCase{"STRASSE", "strasse"},             //
                      FoldCase{"Stra\xC3\x9F"
                               "e",
                               "strasse"},                                               // Straße
                      FoldCase{"\xCE\xA3\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xBF\xCF\x83"},  // Σος
                      FoldCase{"\xD0\x9F\xD0\xBE\xD0\xB4", "\xD0\xBF\xD0\xBE\xD0\xB4"},  // Под
                      // Bytes that are not UTF-8 stay; the rest still folds.
                      FoldCase{"A\xFF\xC3\x84", "a\xFF\xC3\xA4"}));

}  // namespace
}  // namespace tarnwick
