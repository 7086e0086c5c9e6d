/*
 * Received bytes sit in one string with the end offset of each closed line beside it, so front()
 * can return a view without copying. pop() moves a cursor and compacts the string now and then,
 * which invalidates such views.
 */
#include "logs/line_buffer.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick {

void LineBuffer::append(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto nl = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, nl);
    const std::size_t open_len = data_.size() - open_start_;
    // The open line never exceeds the bound, so the subtraction cannot wrap. With a bound of 4,
    // "abcdef" keeps "abcd" and adds 2 to the cut.
    const std::size_t take = std::min(piece.size(), max_line_bytes_ - open_len);
    data_.append(piece.data(), take);
    open_cut_ += piece.size() - take;
    // Without a newline the line stays open for the next chunk, and front() does not show it.
    if (nl == std::string_view::npos) break;
    close_line();
    chunk.remove_prefix(nl + 1);
  }
}

void LineBuffer::close_line() {
  if (open_cut_ > 0) {
    // Do not end the kept part inside a UTF-8 sequence.
    const std::size_t unfinished =
        utf8_unfinished_tail(std::string_view(data_).substr(open_start_));
    // Counted as cut, so kept and cut bytes still add up to the received length.
    open_cut_ += unfinished;
    data_.resize(data_.size() - unfinished);
  }
  ends_.push_back({data_.size(), open_cut_});
  open_start_ = data_.size();
  open_cut_ = 0;
}

std::optional<LineBuffer::Line> LineBuffer::front() const {
  if (next_ == ends_.size()) return std::nullopt;
  const std::size_t start = consumed_;
  const End& e = ends_[next_];
  return Line{std::string_view(data_).substr(start, e.end - start), e.cut};
}

void LineBuffer::pop() {
  if (next_ == ends_.size()) return;
  consumed_ = ends_[next_++].end;
  if (next_ == ends_.size() || consumed_ >= data_.size() / 2) {
    // Drop what was read; only when that is at least half the buffer, so the
    // copying stays linear in the bytes received.
    data_.erase(0, consumed_);
    // Offsets count from the start of data_: after erasing 6 bytes, an end of 10 becomes 4.
    for (std::size_t i = next_; i < ends_.size(); ++i) ends_[i].end -= consumed_;
    ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(next_));
    open_start_ -= consumed_;
    consumed_ = 0;
    next_ = 0;
  }
}

void LineBuffer::clear() {
  data_.clear();
  data_.shrink_to_fit();
  ends_.clear();
  consumed_ = next_ = open_start_ = open_cut_ = 0;
}

std::string line_cut_marker(std::size_t cut_bytes) {
  return fmt::format(" \u2026 [{} bytes cut]", cut_bytes);
}

}  // namespace tarnwick
