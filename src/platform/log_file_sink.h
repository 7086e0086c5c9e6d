#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/diagnostic_log.h"
#include "platform/error.h"

namespace tarnwick {

// "tarnwick.log.2024-01-31": the prefix and the UTC date of `now`.
std::string log_file_name(std::chrono::system_clock::time_point now);

// Appends to one file per UTC day in `dir`; old files are left alone. Used only by
// the log writer thread.
class DailyFileSink : public LogSink {
 public:
  // Opens today's file, creating `dir` (recursively) and retrying once when the
  // first attempt fails.
  static Result<std::unique_ptr<DailyFileSink>> open(std::filesystem::path dir,
                                                     std::chrono::system_clock::time_point now);
  ~DailyFileSink() override;
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  // Switches to the new day's file first when `now` lies on a later UTC date. If that
  // file cannot be opened the bytes still go to the old one.
  void write(std::string_view bytes, std::chrono::system_clock::time_point now) override;

  const std::filesystem::path& current_path() const { return path_; }

 private:
  DailyFileSink(std::filesystem::path dir, int fd, std::filesystem::path path,
                std::chrono::sys_days day);

  std::filesystem::path dir_;
  int fd_;
  std::filesystem::path path_;
  std::chrono::sys_days day_;
};

}  // namespace tarnwick
