/*
 * Copies line refs from a store into a list of their own, with a shared pointer that keeps the
 * store alive beside them. Both functions need the caller's read lock while they run, and neither
 * reads a line's content.
 */
#include "tab_model/line_snapshot.h"

#include <utility>

namespace tarnwick {

LineSnapshot snapshot_lines(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                            const ShownRows* shown) {
  LineSnapshot snapshot;
  snapshot.store = std::move(store);
  // The refs alone, copied under the frame's lock without reading a line:
  // lifecycle rows in them are skipped by the writer.
  snapshot.lines = LogLines(locked_lines.arena());
  std::vector<LineRef>& refs = snapshot.lines.mutable_refs();
  if (!shown) {
    refs = copy_refs(locked_lines.refs(), locked_lines.size());
    return snapshot;
  }
  refs.reserve(shown->shown_lines());
  // The size check ends the walk should `shown` give a position past the locked lines.
  for (auto at = shown->next_shown(0); at && *at < locked_lines.size();
       at = shown->next_shown(*at + 1))
    refs.push_back(locked_lines.ref(*at));
  return snapshot;
}

LineSnapshot snapshot_selected(std::shared_ptr<const LogStore> store, const LogLines& locked_lines,
                               LineSelection& selection, const ShownRows* shown) {
  LineSnapshot snapshot;
  snapshot.store = std::move(store);
  snapshot.lines = LogLines(locked_lines.arena());
  std::vector<LineRef>& refs = snapshot.lines.mutable_refs();
  // size() counts as of the last sync, so the reservation needs this one first.
  selection.sync(locked_lines);
  refs.reserve(selection.size());
  selection.for_each_position(locked_lines, [&](std::size_t at) {
    if (!shown || shown->row_of_line(at)) refs.push_back(locked_lines.ref(at));
  });
  return snapshot;
}

}  // namespace tarnwick
