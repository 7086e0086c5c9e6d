#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

class AppCtx;

// Small pieces shared by the namespace and pod lists.

std::string to_lower(std::string_view text);

// A spinner centred in the remaining area of the window; asks for the next
// frame so it keeps turning.
void show_centred_spinner(AppCtx& ctx);
// A label centred in the remaining area of the window.
void show_centred_text(const char* text);

}  // namespace tarnwick
