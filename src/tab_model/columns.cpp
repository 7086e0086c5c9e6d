/*
 * Keeps the set of hidden log columns and derives from it what copies and saves include.
 */
#include "tab_model/columns.h"

namespace tarnwick {

bool is_column_visible(const HiddenColumns* hidden, LogColumn column) {
  return hidden == nullptr || hidden->empty() || !hidden->contains(column);
}

// Repeating a call changes nothing: erasing an absent column or inserting a present one leaves the
// set as it was.
void TabColumns::show(LogColumn column, bool shown) {
  if (shown)
    hidden.erase(column);
  else
    hidden.insert(column);
}

CopyColumns TabColumns::copied() const {
  return CopyColumns{shows(LogColumn::Timestamp), shows(LogColumn::Pod),
                     shows(LogColumn::Container)};
}

SaveColumns TabColumns::saved() const {
  return SaveColumns{shows(LogColumn::Timestamp), shows(LogColumn::Pod),
                     shows(LogColumn::Container)};
}

}  // namespace tarnwick
