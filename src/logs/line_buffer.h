#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace tarnwick {

// Longest line kept; the rest of a longer line is dropped and the cut is marked.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Cuts a body into lines. Each byte is looked at once however the line is split
// into chunks, and a line longer than the bound keeps only its first part, so
// one endless line costs neither quadratic time nor unbounded memory.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line_bytes = kMaxLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  void append(std::string_view chunk);

  struct Line {
    std::string_view bytes;  // without the '\n'; valid until the next call
    std::size_t cut_bytes = 0;
  };
  // The oldest complete line not popped yet.
  std::optional<Line> front() const;
  void pop();
  bool empty() const { return next_ == ends_.size(); }
  void clear();
  // Bytes held (complete lines and the open one): tests check the bound.
  std::size_t held_bytes() const { return data_.size() - consumed_; }

 private:
  struct End {
    std::size_t end;  // offset in data_ just past the line
    std::size_t cut;
  };
  void close_line();

  std::size_t max_line_bytes_;
  std::string data_;  // complete lines back to back, then the open line
  std::size_t consumed_ = 0;
  std::vector<End> ends_;
  std::size_t next_ = 0;        // first line of ends_ not popped
  std::size_t open_start_ = 0;  // where the open line starts in data_
  std::size_t open_cut_ = 0;    // bytes of the open line dropped so far
};

// " … [N bytes cut]", appended to a line cut by LineBuffer.
std::string line_cut_marker(std::size_t cut_bytes);

}  // namespace tarnwick
