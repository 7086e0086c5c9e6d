#include "platform/gui/symbols.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick {
namespace {

// Symbols beyond the first plane are drawn from stand-ins in the private use
// area; any other text stays as it was, byte for byte.
TEST(DisplayText, SymbolsBecomeTheirStandInsAndNothingElseChanges) {
  EXPECT_EQ(sym::display_text("\xF0\x9F\x94\x83 reload"), "\xEE\x80\x81 reload");  // U+1F503
  EXPECT_EQ(sym::display_text("a\xF0\x9F\x92\xBE"), "a\xEE\x80\x82");              // U+1F4BE
  for (const std::string& kept : {
           std::string("\xF0\x9F\x98\x80 not a symbol of ours"),
           // The bits of U+1F503 behind bytes that are no UTF-8 continuation.
           std::string("\xF0\x1F\x14\x03"),
           std::string("\xF0\x9F\x94"),  // cut short
           std::string("plain"),
       })
    EXPECT_EQ(sym::display_text(kept), kept) << ::testing::PrintToString(kept);
}

}  // namespace
}  // namespace tarnwick
