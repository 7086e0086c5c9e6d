#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tarnwick {

// Names from outside (pods, namespaces, containers, contexts) may be of any
// length. Drawn, they are cut to this: more than a Kubernetes name can hold
// (253), so a real name is never cut, and no frame grows with a name's length.
inline constexpr std::size_t kMaxDrawnNameBytes = 256;
// Filters compare this much of a name at most: folded names are kept per list.
inline constexpr std::size_t kMaxFilteredNameBytes = 4096;

// `text` as it is drawn: whole up to `max_bytes`, else cut there on a
// character boundary with "…" after it.
std::string capped_name(std::string_view text, std::size_t max_bytes = kMaxDrawnNameBytes);

// `text` for the few places where the toolkit reads a text as a label, in
// which "##" starts a hidden identifier (window titles, combo previews):
// capped as above, and a zero-width word joiner (U+2060) between adjacent
// '#', so the text shows whole and cannot change the widget's identity.
std::string label_text(std::string_view text, std::size_t max_bytes = kMaxDrawnNameBytes);

// `text` folded for comparing without case by Unicode rules (full case
// folding of the composed form): "Ä" and "ä" fold alike, so do "STRASSE" and
// "Straße". Bytes that are not UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

// True when `folded_name` (from fold_case) holds `folded_filter`.
inline bool filter_matches(std::string_view folded_name, std::string_view folded_filter) {
  return folded_name.find(folded_filter) != std::string_view::npos;
}

}  // namespace tarnwick
