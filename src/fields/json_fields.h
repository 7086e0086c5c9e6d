#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fields/field_reader.h"

namespace tarnwick::fields_detail {

// The fields of a line that is one JSON object, as FieldReader describes.
// The object is checked whole before its first field is handed out: a line
// that is no JSON after all hands out nothing. Lines up to a budget are read
// once, their fields kept meanwhile; longer ones are checked, then read again.
class JsonFields {
 public:
  // False (and no field handed out) when `content` is not one JSON object.
  bool read(std::string_view content, FieldSink sink);

 private:
  enum class Mode { Collect, Check, Emit };
  // An object read as dotted paths: the path's length for its members (with
  // the '.') and where it starts.
  struct PathLevel {
    std::uint32_t path;
    std::uint32_t start;
  };
  struct Piece {
    std::uint32_t begin;
    std::uint32_t size;
    bool pooled;  // in pool_, else in the content
  };
  struct Item {
    Piece key;
    Piece value;
    ValueKind kind;
  };

  bool read_object(std::string_view content, FieldSink& sink);
  bool scan();
  bool read_key(bool paths);
  bool read_string(std::string* out, std::string_view& text, bool& decoded);
  bool read_number();
  bool read_literal(std::string_view word);
  void skip_space();
  void open_container(bool object);
  void close_container();
  bool innermost_object() const { return bits_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64) & 1; }
  // The innermost container is an object read as dotted paths.
  bool in_paths() const { return raw_depth_ == 0 && depth_ == paths_.size(); }
  std::string_view member_key();
  void leaf(std::string_view value, bool value_in_pool, ValueKind kind);

  std::string_view in_;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::Collect;
  FieldSink* sink_ = nullptr;
  bool stopped_ = false;
  // Open containers: one bit each (1 an object), so nesting costs a bit a level.
  std::vector<std::uint64_t> bits_;
  std::size_t depth_ = 0;
  bool any_ = false;              // the innermost container has an element
  std::vector<PathLevel> paths_;  // the outer objects read as paths
  // The container whose text is one field's value, and its depth; 0 when none.
  std::size_t raw_depth_ = 0;
  std::size_t raw_start_ = 0;
  // The member being read: its name and the path length before it.
  std::string_view key_;
  bool key_in_content_ = false;
  std::uint32_t key_path_ = 0;
  std::string path_;
  std::string key_buffer_;
  std::string value_buffer_;
  // Collect mode: the fields read so far.
  std::vector<Item> items_;
  std::string pool_;
};

}  // namespace tarnwick::fields_detail
