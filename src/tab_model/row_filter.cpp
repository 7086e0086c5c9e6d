/*
 * Compares filters member by member. Searches count as equal only when they are the same objects,
 * line filters also when equals() says so, and the order within each list matters.
 */
#include "tab_model/row_filter.h"

#include <algorithm>

namespace tarnwick {

bool RowFilter::operator==(const RowFilter& other) const {
  return show_only == other.show_only && hide == other.hide && min_level == other.min_level &&
         hide_without_level == other.hide_without_level && hidden_sources == other.hidden_sources &&
         context == other.context &&
         std::equal(line_filters.begin(), line_filters.end(), other.line_filters.begin(),
                    other.line_filters.end(),
                    [](const auto& a, const auto& b) { return a == b || a->equals(*b); });
}

}  // namespace tarnwick
