/*
 * Condenses the states of a tab's containers into counts and short texts, and draws those that
 * apply. show() rebuilds the summary and the texts made from it only when the status object or its
 * generation changes, and otherwise reuses the stored strings. The loading text is the exception
 * and is made on each call, because the line count is not part of that check. Empty text means
 * "nothing to say" throughout: the text builders return it and show() skips it.
 */
#include "views/log_tab/load_status_view.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "imgui.h"
#include "ui/util.h"

namespace tarnwick {

namespace {

// Most troubled first.
int rank(ContainerLoad::State state) {
  switch (state) {
    case ContainerLoad::State::Failed:
      return 0;
    case ContainerLoad::State::Reconnecting:
      return 1;
    case ContainerLoad::State::Waiting:
      return 2;
    case ContainerLoad::State::Queued:
      return 3;
    case ContainerLoad::State::Ended:
      return 4;
    case ContainerLoad::State::Loading:
      return 5;
    case ContainerLoad::State::CaughtUp:
      return 6;
  }
  // A state without a case above sorts after all the others.
  return 7;
}

// The result is both what the user reads and the key by which summarize groups containers.
// Anything added here splits groups: attempts 2 and 3 for the same reason already give two lines.
std::string state_text(const ContainerLoad& c) {
  switch (c.state) {
    case ContainerLoad::State::Loading:
      return "loading";
    case ContainerLoad::State::CaughtUp:
      return "live";
    case ContainerLoad::State::Reconnecting:
      return "reconnecting (attempt " + std::to_string(c.attempt) + ")" +
             (c.reason.empty() ? "" : ": " + c.reason);
    case ContainerLoad::State::Waiting:
      return "waiting" + (c.reason.empty() ? std::string() : " (" + c.reason + ")");
    case ContainerLoad::State::Queued:
      return "queued";
    case ContainerLoad::State::Ended:
      return "ended" + (c.reason.empty() ? std::string() : " (" + c.reason + ")");
    case ContainerLoad::State::Failed:
      return "failed (" + c.reason + ")";
  }
  return {};
}

// At most `max_bytes` of `text`, cut at a character and marked with "…".
std::string cut_text(const std::string& text, std::size_t max_bytes) {
  // The limit is in bytes and does not include the mark, which adds three more in UTF-8 when the
  // text is cut.
  if (text.size() <= max_bytes) return text;
  return std::string(utf8_prefix(text, max_bytes)) + "\u2026";
}

// A pod name is at most 253 characters, but one from a hostile list need not be.
std::string shown_name(const std::string& name) {
  return cut_text(name, 253);
}

// A tooltip line wider than a screen only costs layout: reasons run to 512
// bytes, and forty of them a frame were most of the frame.
constexpr std::size_t kMaxDetailLineBytes = 200;

}  // namespace

LoadStatusView::Summary LoadStatusView::summarize(const std::vector<ContainerLoad>& containers) {
  Summary s;
  s.total = containers.size();
  // Sorts pointers instead of copying the entries; they point into `containers`, which outlives
  // this call.
  std::vector<const ContainerLoad*> order;
  order.reserve(containers.size());
  for (const ContainerLoad& c : containers) {
    order.push_back(&c);
    switch (c.state) {
      case ContainerLoad::State::Loading:
        s.loading = true;
        break;
      case ContainerLoad::State::CaughtUp:
        ++s.live;
        break;
      case ContainerLoad::State::Reconnecting:
        ++s.reconnecting;
        // One number stands for all reconnecting containers, so the highest is kept: attempts 1, 4
        // and 2 show as 4.
        s.attempt = std::max(s.attempt, c.attempt);
        break;
      case ContainerLoad::State::Waiting:
        ++s.waiting;
        break;
      case ContainerLoad::State::Queued:
        ++s.queued;
        break;
      case ContainerLoad::State::Ended:
        ++s.ended;
        break;
      case ContainerLoad::State::Failed:
        ++s.failed;
        if (!s.failures.empty()) s.failures += '\n';
        s.failures += shown_name(c.pod) + "/" + shown_name(c.container) + ": " + c.reason;
        break;
    }
  }
  // Stable, so containers of equal rank keep the order they came in and the tooltip does not
  // shuffle between rebuilds.
  std::stable_sort(order.begin(), order.end(), [](const ContainerLoad* a, const ContainerLoad* b) {
    return rank(a->state) < rank(b->state);
  });
  // Containers in the same state for the same reason share a line: five
  // hundred that fail alike are one line naming a few of them, not forty
  // lines repeating the reason.
  struct Group {
    std::string state;
    std::vector<const ContainerLoad*> members;
  };
  std::vector<Group> groups;
  // Maps a state text to its index in `groups`. The vector holds the groups in the order first
  // met, so they inherit the sorting by rank, which an unordered map alone would lose.
  std::unordered_map<std::string, std::size_t> group_of;
  for (const ContainerLoad* c : order) {
    std::string state = state_text(*c);
    // groups.size() is the index the new group gets if it is added on the next line. The map
    // copies the key, so `state` can still be moved into the group afterwards.
    auto [it, added] = group_of.try_emplace(state, groups.size());
    if (added) groups.push_back(Group{std::move(state), {}});
    groups[it->second].members.push_back(c);
  }
  const auto name = [](const ContainerLoad& c) {
    return shown_name(c.pod) + "/" + shown_name(c.container);
  };
  // The limit counts groups, not containers: 500 containers failing alike use up one of the 40
  // lines.
  const std::size_t listed = std::min(groups.size(), kMaxListedContainers);
  for (std::size_t g = 0; g < listed; ++g) {
    const Group& group = groups[g];
    if (!s.details.empty()) s.details += '\n';
    if (group.members.size() == 1) {
      s.details += cut_text(name(*group.members[0]) + ": " + group.state, kMaxDetailLineBytes);
      continue;
    }
    // The state comes first here and is cut to 100 bytes, which leaves the rest of the line for
    // names.
    std::string line = cut_text(group.state, kMaxDetailLineBytes / 2) + ", " +
                       with_thousands(group.members.size()) + " containers: ";
    std::size_t named = 0;
    for (const ContainerLoad* c : group.members) {
      std::string next = cut_text(name(*c), kMaxDetailLineBytes / 4);
      // The first name is taken whatever the length, so a group names at least one container.
      // After that a line of 180 bytes refuses a name of 25, since 205 is over 200.
      if (named > 0 && line.size() + next.size() > kMaxDetailLineBytes) break;
      if (named > 0) line += ", ";
      line += next;
      ++named;
    }
    // With 500 members and 10 named this adds "and 490 more", so the numbers on the line add up to
    // the group's size.
    if (named < group.members.size())
      line += ", \u2026 and " + with_thousands(group.members.size() - named) + " more";
    s.details += line;
  }
  std::size_t unlisted = 0;
  // Counts the containers in the groups left out, not the groups: two of them with 3 and 1 members
  // give 4 more.
  for (std::size_t g = listed; g < groups.size(); ++g) unlisted += groups[g].members.size();
  if (unlisted > 0) s.details += "\n\u2026 and " + with_thousands(unlisted) + " more";
  return s;
}

std::string LoadStatusView::with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For 1234567 that is
    // before index 1 (six left) and index 4 (three left), giving 1,234,567; the check on `i`
    // prevents a leading comma in 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string LoadStatusView::loading_text(const Summary& summary, std::size_t lines) {
  if (!summary.loading) return {};
  return "Loading history\u2026 " + with_thousands(lines) + (lines == 1 ? " line" : " lines");
}

std::string LoadStatusView::failed_text(const Summary& summary) {
  if (summary.failed == 0) return {};
  return std::to_string(summary.failed) + " of " + std::to_string(summary.total) +
         (summary.total == 1 ? " container failed" : " containers failed");
}

std::string LoadStatusView::reconnecting_text(const Summary& summary) {
  if (summary.reconnecting == 0) return {};
  return with_thousands(summary.reconnecting) +
         (summary.reconnecting == 1 ? " container reconnecting" : " containers reconnecting") +
         " (attempt " + std::to_string(summary.attempt) + ")";
}

// Failed and reconnecting containers are left out because they have texts of their own, and
// loading ones are covered by the loading text. If all containers are in those states the result
// is empty.
std::string LoadStatusView::states_text(const Summary& summary) {
  if (summary.total == 0) return {};
  std::string out;
  auto part = [&](std::size_t n, const char* what) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += with_thousands(n) + " " + what;
  };
  part(summary.live, "live");
  part(summary.waiting, "waiting");
  part(summary.queued, "queued");
  part(summary.ended, "ended");
  return out;
}

std::string LoadStatusView::queued_text(const Summary& summary, std::size_t limit) {
  if (summary.queued == 0) return {};
  return with_thousands(summary.queued) +
         (summary.queued == 1 ? " container waits" : " containers wait") +
         " for a turn: " + with_thousands(limit) +
         " stream at once (max_log_streams in the settings)";
}

bool LoadStatusView::show(Clock::SteadyTime now, const StreamLoadStatus* status, std::size_t lines,
                          bool in_toolbar) {
  // Cleared before the status check, so shown() is empty after a call without a status.
  shown_.clear();
  if (!status) return false;
  const std::uint64_t generation = status->generation(now);
  // The pointer is compared as well, because another status object could have the same generation
  // number.
  if (status != built_for_ || generation != built_generation_) {
    summary_ = summarize(status->snapshot(now));
    failed_ = failed_text(summary_);
    reconnecting_ = reconnecting_text(summary_);
    states_ = states_text(summary_);
    queued_ = queued_text(summary_, status->connection_limit());
    built_for_ = status;
    built_generation_ = generation;
    ++builds_;
  }
  const std::string loading = loading_text(summary_, lines);
  const ImVec4 error_color(0.95f, 0.40f, 0.35f, 1.0f);
  const ImVec4 warn_color(0.95f, 0.70f, 0.25f, 1.0f);
  const ImVec4 dim_color = ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
  bool hovered = false;
  auto item = [&](const std::string& text, const ImVec4* color) {
    if (text.empty()) return;
    status_text(text, color, in_toolbar);
    shown_.push_back(text);
    // The hover query refers to the last item drawn, so it must follow status_text directly. The
    // results are joined, so pointing at one of the texts is enough for the tooltip.
    hovered = hovered || ImGui::IsItemHovered();
  };
  item(loading, nullptr);
  item(failed_, &error_color);
  item(reconnecting_, &warn_color);
  item(queued_, &warn_color);
  item(states_, &dim_color);
  if (hovered && !summary_.details.empty()) {
    // Passed as an argument, not as the format, because reasons may contain percent signs.
    ImGui::SetTooltip("%s", summary_.details.c_str());
    shown_.push_back(summary_.details);
  }
  return !loading.empty();
}

}  // namespace tarnwick
