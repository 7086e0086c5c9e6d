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
  // succeeded. The clock names the kept copy.
  explicit FileStorage(std::filesystem::path directory, Clock clock = nullptr);

  std::optional<std::string> get_string(std::string_view key) const override;
  void set_string(std::string key, std::string value) override;
  // Writes the file when something changed since the last successful flush:
  // a temporary file in the same directory, synced, then renamed over the old.
  // Creates the directory if needed.
  Result<void> flush() override;

  const std::filesystem::path& path() const { return path_; }
  // Where an unreadable file was kept, if one was found at start.
  const std::optional<std::filesystem::path>& kept_unreadable() const { return kept_; }

 private:
  Result<void> keep_unreadable();

  std::filesystem::path directory_;
  std::filesystem::path path_;
  Clock clock_;
  std::map<std::string, std::string, std::less<>> values_;
  bool dirty_ = false;
  bool unreadable_in_place_ = false;
  std::optional<std::filesystem::path> kept_;
};

}  // namespace tarnwick
