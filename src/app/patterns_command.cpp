/*
 * Runs the pattern listing from start to end on the calling thread, while a file stream reads the
 * files in the background. The caller sleeps until the first read is stored, reports unreadable
 * files, then feeds the stored lines to the miner one by one. The stream is gone before anything
 * goes to `out`, so the output works from the miner and from copies alone.
 */
#include "app/patterns_command.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

#include "files/file_stream.h"
#include "patterns/pattern_miner.h"
#include "platform/runtime.h"

namespace tarnwick {

namespace {

void write_line(std::FILE* out, std::string_view first, std::string_view second) {
  std::fwrite(first.data(), 1, first.size(), out);
  std::fputc('\t', out);
  std::fwrite(second.data(), 1, second.size(), out);
  std::fputc('\n', out);
}

}  // namespace

int run_patterns_command(const std::vector<std::filesystem::path>& files, bool per_line,
                         std::FILE* out, std::FILE* err) {
  // Declared before the stream, so destroyed after it; the mutex and condition variable, which the
  // callback holds by reference, must outlive the stream too.
  Runtime runtime;
  std::mutex mu;
  std::condition_variable stored;
  FileStreamRequest request;
  request.paths = files;
  request.request_repaint = [&] {
    // Taking the mutex keeps a notification from falling between the waiter's test and its sleep,
    // where it would be lost.
    std::lock_guard lock(mu);
    stored.notify_all();
  };
  PatternMiner miner;
  std::vector<ClusterId> clusters;
  std::vector<std::string> contents;  // for --per-line, in the tab's order
  int status = 0;
  {
    FileStreamData stream = start_file_stream(runtime, std::move(request));
    {
      std::unique_lock lock(mu);
      stored.wait(lock, [&] { return stream.status->first_read_stored(); });
    }
    for (const FileLoad& load : stream.status->snapshot()) {
      // A failed file only sets the status; the lines of the others are still mined and printed.
      // Notes leave the status alone.
      if (load.state == FileLoad::State::Failed) {
        std::fprintf(err, "tarnwick: %s: %s\n", load.path.c_str(), load.problem.c_str());
        status = 1;
      }
      for (const std::string& note : load.notes)
        std::fprintf(err, "tarnwick: %s: %s\n", load.path.c_str(), note.c_str());
    }
    // The lines as the tab holds them, mined in that order: what a stored
    // line's pattern is does not depend on when the reading thread sent it.
    auto lines = stream.log_data->read();
    clusters.reserve(lines->size());
    for (const LogData* line : *lines) {
      // Events get neither a cluster nor a content, so with `per_line` the two vectors stay index
      // for index in step.
      if (line->is_event()) continue;
      clusters.push_back(miner.add(line->content(), line->time_nanos(), line->level()));
      if (per_line) contents.emplace_back(line->content());
    }
  }  // stops reading and following before the runtime goes

  std::vector<PatternInfo> patterns = miner.patterns();
  // Stable, so patterns of equal count keep the miner's order. Counts 5, 9, 5 are listed as the
  // second, first and third, and numbered 1, 2, 3 in that order.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const PatternInfo& a, const PatternInfo& b) { return a.count > b.count; });
  if (!per_line) {
    for (const PatternInfo& p : patterns)
      write_line(out, std::to_string(p.count), miner.template_of(p.id).text);
    if (miner.other_lines() > 0)
      write_line(out, std::to_string(miner.other_lines()), "(other: past the most patterns)");
    return status;
  }
  std::unordered_map<PatternId, std::size_t> numbers;
  for (std::size_t i = 0; i < patterns.size(); ++i) numbers[patterns[i].id] = i + 1;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    const PatternId p = miner.pattern_of(clusters[i]);
    // The other pattern is tested first because at() throws for an id outside the listing.
    write_line(out, p == kOtherPattern ? std::string("-") : std::to_string(numbers.at(p)),
               contents[i]);
  }
  return status;
}

}  // namespace tarnwick
