#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick {

// The shell's persistent key-value storage. Values change in memory; `flush`
// makes them durable.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual void set_string(std::string key, std::string value) = 0;
  virtual Result<void> flush() = 0;
};

// When the shell's periodic save is due: every `interval` (30 seconds by
// default) from the start or the previous save. Time is passed in, so tests and
// the frame loop decide what "now" is.
class SaveSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit SaveSchedule(TimePoint start,
                        std::chrono::steady_clock::duration interval = std::chrono::seconds(30))
      : interval_(interval), next_(start + interval) {}

  // True when a save is due; the next one is then an interval after `now`.
  bool due(TimePoint now) {
    if (now < next_) return false;
    next_ = now + interval_;
    return true;
  }
  // For the event loop's wait timeout.
  TimePoint next() const { return next_; }

 private:
  std::chrono::steady_clock::duration interval_;
  TimePoint next_;
};

// Storage that lives as long as the object: the headless shell and tests.
class MemoryStorage : public Storage {
 public:
  std::optional<std::string> get_string(std::string_view key) const override;
  void set_string(std::string key, std::string value) override;
  Result<void> flush() override;

  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }
  int flush_count() const { return flush_count_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  int flush_count_ = 0;
};

// The text of a key-value map as the storage file holds it: `{"key":"value",...}`.
std::string encode_storage_map(const std::map<std::string, std::string, std::less<>>& values);
Result<std::map<std::string, std::string, std::less<>>> decode_storage_map(std::string_view text);

// Storage in the file `app.ron` of a directory, replaced atomically on flush.
class FileStorage : public Storage {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr std::string_view kFileName = "app.ron";

  // Reads the file if there is one. A file that cannot be read or parsed is
  // renamed to `app.ron.unreadable-<UTC time>` (logged at ERROR) and the
  // storage starts empty; it is never overwritten while that rename has not
  // succeeded. The clock names the kept copy. Temporary files left by a
  // writer that has ended (killed during a save) are removed.
  explicit FileStorage(std::filesystem::path directory, Clock clock = nullptr);

  // The temporary file a process writes before the rename:
  // `.app.ron.tmp-<pid>-<random>`. The process id lets a later start tell
  // litter from a file another running instance is still writing.
  static std::string temp_file_name(int pid);
  // The writer's process id in a temporary file's name, if it is one of ours.
  static std::optional<int> temp_file_writer(std::string_view file_name);

  std::optional<std::string> get_string(std::string_view key) const override;
  void set_string(std::string key, std::string value) override;
  // Writes the file when something changed since the last successful flush:
  // a temporary file in the same directory, synced, then renamed over the old.
  // Creates the directory if needed. A failure's message names the file and
  // the cause and is the same for each attempt with the same cause.
  Result<void> flush() override;

  const std::filesystem::path& path() const { return path_; }
  // Where an unreadable file was kept, if one was found at start.
  const std::optional<std::filesystem::path>& kept_unreadable() const { return kept_; }

 private:
  Result<void> keep_unreadable();
  void remove_stale_temp_files();

  std::filesystem::path directory_;
  std::filesystem::path path_;
  Clock clock_;
  std::map<std::string, std::string, std::less<>> values_;
  bool dirty_ = false;
  bool unreadable_in_place_ = false;
  std::optional<std::filesystem::path> kept_;
};

}  // namespace tarnwick
