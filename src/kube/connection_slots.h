#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace tarnwick {

// The log connections one stream may hold at once (stern's
// --max-log-requests, as a setting): a connection takes a free slot or waits
// in line for one, first come first served. A freed slot goes to the first in
// line, whose `granted` runs at once (it should only post work). HTTP thread
// only.
class ConnectionSlots {
 public:
  using Ticket = std::uint64_t;

  explicit ConnectionSlots(std::size_t limit) : limit_(limit > 0 ? limit : 1) {}

  std::size_t limit() const { return limit_; }
  std::size_t in_use() const { return in_use_; }
  std::size_t waiting() const { return line_.size(); }
  // Whether any connection had to wait so far (told once per stream).
  bool anyone_waited() const { return next_ticket_ > 0; }

  // A slot now, if one is free and nobody waits for one.
  bool try_take() {
    if (in_use_ >= limit_ || !line_.empty()) return false;
    ++in_use_;
    return true;
  }
  // In line for a slot; `granted` runs with the slot taken.
  Ticket wait(std::function<void()> granted) {
    line_.emplace(++next_ticket_, std::move(granted));
    return next_ticket_;
  }
  // Out of the line; nothing when the ticket was granted or left already.
  void leave(Ticket ticket) { line_.erase(ticket); }
  void give_back() {
    if (line_.empty()) {
      if (in_use_ > 0) --in_use_;
      return;
    }
    auto granted = std::move(line_.begin()->second);
    line_.erase(line_.begin());
    granted();  // the slot passes on
  }

 private:
  const std::size_t limit_;
  std::size_t in_use_ = 0;
  Ticket next_ticket_ = 0;
  std::map<Ticket, std::function<void()>> line_;  // in the order asked
};

}  // namespace tarnwick
