/*
 * Splits a byte stream into lines and repairs text that is not valid UTF-8. Chunks go in through
 * append, which copies them into one string and lets close_line record an end offset at each line
 * feed. front and pop then walk those offsets in order, and pop moves the remaining data down from
 * time to time. Lines lie back to back without separators, so a line starts where the one before
 * it ended.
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
    // The open line never exceeds the bound, so the subtraction cannot wrap. With a bound of 10, 8
    // bytes open and a piece of 5, 2 bytes are kept and 3 counted as cut.
    const std::size_t take = std::min(piece.size(), max_line_bytes_ - open_len);
    data_.append(piece.data(), take);
    open_cut_ += piece.size() - take;
    if (nl == std::string_view::npos) break;
    close_line();
    chunk.remove_prefix(nl + 1);
  }
}

void LineBuffer::close_line() {
  if (open_cut_ > 0) {
    // Do not end the kept part inside a UTF-8 sequence.
    std::size_t end = data_.size();
    std::size_t back = 0;
    while (back < 3 && end - back > open_start_ &&
           (static_cast<unsigned char>(data_[end - back - 1]) & 0xc0) == 0x80) {
      ++back;
    }
    if (end - back > open_start_) {
      const auto lead = static_cast<unsigned char>(data_[end - back - 1]);
      const std::size_t len = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
      // A kept part ending in E2 82 has back = 1 and len = 3, so both bytes go and move to the cut
      // count. A complete last character has len equal to back + 1 and stays.
      if (len > back + 1) {
        open_cut_ += back + 1;
        data_.resize(end - back - 1);
      }
    }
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
    // Offsets count from the start of data_, so they shift with it: ends 4 and 9 become a single
    // end 5 once the first line is dropped.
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

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    // Fast path for ASCII runs.
    std::size_t j = i;
    while (j < n && byte(j) < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    if (i >= n) break;
    const unsigned char c = byte(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      // The narrowed ranges reject overlong forms (E0, F0), surrogates (ED) and values above
      // U+10FFFF (F4).
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    }
    // Replace the maximal invalid prefix by one U+FFFD.
    std::size_t k = 1;
    bool ok = len != 0;
    if (ok) {
      for (; k < len; ++k) {
        if (i + k >= n) {
          ok = false;
          break;
        }
        const unsigned char b = byte(i + k);
        const unsigned char blo = k == 1 ? lo : 0x80, bhi = k == 1 ? hi : 0xbf;
        if (b < blo || b > bhi) {
          ok = false;
          break;
        }
      }
    }
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // k counts the bytes that fitted so far: E2 82 41 gives one U+FFFD for two bytes, then 'A'
      // is read afresh.
      i += k;
    }
  }
  return out;
}

}  // namespace tarnwick
