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
// A failed query in place of its list: the heading and the error's own text,
// wrapped to the pane's width.
void show_query_error(std::string_view heading, std::string_view message);

}  // namespace tarnwick
