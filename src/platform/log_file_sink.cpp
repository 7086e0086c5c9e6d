#include "platform/log_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

namespace tarnwick {

namespace {

std::chrono::sys_days utc_day(std::chrono::system_clock::time_point now) {
  return std::chrono::floor<std::chrono::days>(now);
}

Result<int> open_append(const std::filesystem::path& path) {
  // A symbolic link in place of the file is refused, so the log cannot be
  // pointed at another file to append to.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    return make_error(fmt::format("Failed to open log file {}: {}", path.string(),
                                  std::error_code(errno, std::system_category()).message()));
  }
  return fd;
}

// A missing directory (deleted, or first run) is created once and the open retried.
Result<int> open_or_create(const std::filesystem::path& dir, const std::filesystem::path& path) {
  if (auto fd = open_append(path)) return fd;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return make_error(
        fmt::format("Failed to create log directory {}: {}", dir.string(), ec.message()));
  }
  return open_append(path);
}

}  // namespace

std::string log_file_name(std::chrono::system_clock::time_point now) {
  std::chrono::year_month_day ymd(utc_day(now));
  return fmt::format("tarnwick.log.{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

Result<std::unique_ptr<DailyFileSink>> DailyFileSink::open(
    std::filesystem::path dir, std::chrono::system_clock::time_point now) {
  std::filesystem::path path = dir / log_file_name(now);
  auto fd = open_or_create(dir, path);
  if (!fd) return std::unexpected(fd.error());
  return std::unique_ptr<DailyFileSink>(
      new DailyFileSink(std::move(dir), *fd, std::move(path), utc_day(now)));
}

DailyFileSink::DailyFileSink(std::filesystem::path dir, int fd, std::filesystem::path path,
                             std::chrono::sys_days day)
    : dir_(std::move(dir)), fd_(fd), path_(std::move(path)), day_(day) {}

DailyFileSink::~DailyFileSink() {
  ::close(fd_);
}

void DailyFileSink::write(std::string_view bytes, std::chrono::system_clock::time_point now) {
  if (utc_day(now) > day_) {
    std::filesystem::path path = dir_ / log_file_name(now);
    if (auto fd = open_or_create(dir_, path)) {
      ::close(fd_);
      fd_ = *fd;
      path_ = std::move(path);
      day_ = utc_day(now);
    } else {
      // Said once per day; the lines keep going to the previous file meanwhile.
      std::fprintf(stderr, "%s\n", fd.error().message.c_str());
      day_ = utc_day(now);
    }
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere to report a failing log file; the lines are lost.
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace tarnwick
