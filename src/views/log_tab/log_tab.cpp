/*
 * Answers small questions about a tab's state, with defaults for what is absent, and turns a jump
 * into a one-frame scroll request.
 */
#include "views/log_tab/log_tab.h"

namespace tarnwick {

LogTabState::LogTabState(std::uint64_t view_number, std::optional<TabStream> stream,
                         Clock::SteadyTime created_at)
    : stream(std::move(stream)), view_number(view_number), created_at(created_at) {}

std::size_t LogTabState::row_count() const {
  if (!stream || !stream->log_data) return 0;
  return stream->log_data->read()->size();
}

SearchMode TabRows::mode_of(const Uuid& search) const {
  auto it = search_modes.find(search);
  return it == search_modes.end() ? SearchMode::Highlight : it->second;
}

void TabViewport::scroll_to(std::size_t row, bool with_highlight) {
  scroll_target = LogDataTable::ScrollTo{row, with_highlight};
  // Following would pull the table back to the end, so a scroll ends it.
  follow = false;
}

}  // namespace tarnwick
