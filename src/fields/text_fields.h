#pragma once

#include <string>
#include <string_view>

#include "fields/field_reader.h"

namespace tarnwick::fields_detail {

// The fields of a line that is no JSON: klog's header, an access-log line or
// key=value pairs, as FieldReader describes.
class TextFields {
 public:
  LineForm read(std::string_view content, FieldSink sink);

 private:
  LineForm read_form(std::string_view content, FieldSink& sink);
  // Pairs of s[i...]; false when the sink stopped. `found` tells whether any was.
  bool read_pairs(std::string_view s, std::size_t i, FieldSink& sink, bool& found);
  // A quoted text at s[i] (its quote) with Go's escapes: its end (after the
  // closing quote, or the line's end), its text in `text`.
  std::size_t read_quoted(std::string_view s, std::size_t i, std::string& buffer,
                          std::string_view& text);

  std::string plain_;  // the content without terminal escape sequences
  std::string key_buffer_;
  std::string value_buffer_;
};

}  // namespace tarnwick::fields_detail
