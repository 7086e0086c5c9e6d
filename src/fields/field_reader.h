#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "fields/field.h"

namespace tarnwick {

// Where a reader hands a line's fields, one at a time; false stops the line.
class FieldSink {
 public:
  template <typename Fn>
  requires(!std::is_same_v<std::remove_cvref_t<Fn>, FieldSink>)
      FieldSink(Fn& fn)  // NOLINT: a sink is made where a lambda is passed
      : target_(&fn), call_([](void* target, const Field& field) -> bool {
          return (*static_cast<Fn*>(target))(field);
        }) {}
  bool operator()(const Field& field) const { return call_(target_, field); }

 private:
  void* target_;
  bool (*call_)(void*, const Field&);
};

// Limits that keep a hostile line's cost linear in its length.
// Objects below this depth are read as dotted paths; a deeper object is one
// field whose value is its JSON text.
inline constexpr std::size_t kMaxFieldPathDepth = 16;
// A path is not extended once it is this long: the object there is one field
// whose value is its JSON text. Each field's key then costs at most this plus
// its own name, however deep the nesting.
inline constexpr std::size_t kMaxFieldPathBytes = 256;

// Recognises the fields of lines. The record's fields come first (level, pod,
// container), then the content's, in the order it writes them; a key that
// occurs twice is handed out twice. Forms, tried in this order:
// - one JSON object: each member that is no object is a field, members of
//   nested objects too, named by their path ("http.status"); arrays, empty
//   objects and objects beyond the limits above are fields whose value is
//   their JSON text. A line that is not one well-formed JSON object (bytes
//   that are not UTF-8 are allowed in strings) is read as text instead.
// - klog's header ("I1215 14:05:30.123456 12345 file.go:42] ..."):
//   severity (its letter), thread, source; then key=value pairs after it.
// - a common or combined access-log line: client, method, path, protocol,
//   status, bytes, referrer, agent ("-" leaves a field out).
// - key=value pairs anywhere in the line (logfmt, as Go's slog and logrus
//   write it): a key of letters, digits and _ . - / @ (or a quoted one) right
//   before "=", at the line's start or after a space; a value up to the next
//   space, or quoted with Go's escapes.
// Terminal escape sequences are not part of the text forms.
//
// A reader keeps buffers between lines, so reading allocates nothing once
// they have grown; one reader per thread. Time is linear in the line's length
// and the memory it keeps is bounded, whatever the line.
class FieldReader {
 public:
  FieldReader();
  ~FieldReader();
  FieldReader(FieldReader&&) noexcept;
  FieldReader& operator=(FieldReader&&) noexcept;

  // Hands each field to `sink` (fn(const Field&) -> bool). The views live
  // until the call returns. The result is the form the content was read in.
  LineForm read(std::string_view content, const RecordFields& record, FieldSink sink);
  template <typename Fn>
  LineForm read(std::string_view content, const RecordFields& record, Fn&& fn) {
    return read(content, record, FieldSink(fn));
  }

  // The first value of the field named `key` into `value` (a column's cell,
  // a line's bar of a plot); false when the line has no such field.
  bool find(std::string_view content, const RecordFields& record, std::string_view key,
            std::string& value);

 private:
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// A field with its own copies of key and value.
struct OwnedField {
  std::string key;
  std::string value;
  ValueKind kind = ValueKind::Text;
  bool operator==(const OwnedField&) const = default;
};

// Every field of one line, copied: for a line shown on its own (the detail
// window), not for many lines.
std::vector<OwnedField> line_fields(std::string_view content, const RecordFields& record = {});

}  // namespace tarnwick
