/*
 * Keeps string pairs in memory, and in the file-backed variant loads them from one text file and
 * writes them back as a whole on flush. Changes only mark the map as dirty; flush writes a
 * temporary file, syncs it and renames it over the old one, so a reader sees either the old or the
 * new content. A file that cannot be decoded is moved aside under a new name, and flush refuses to
 * replace it until that has worked. Temporary files left by ended processes are removed on
 * construction.
 */
#include "platform/storage.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "platform/diagnostic_log.h"
#include "platform/ron_text.h"
#include "platform/uuid.h"

namespace tarnwick {
namespace {

constexpr std::string_view kStorageLog = "tarnwick::storage";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// write may take only part of the data: if 4 of 10 bytes are written, the next round continues
// with the remaining 6. A call interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text(errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may change errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return make_error(errno_text(err));
  return {};
}

constexpr std::string_view kTempPrefix = ".app.ron.tmp-";

// True unless the process is known to be gone; a process we may not signal
// (another user's) still counts as running.
bool process_running(int pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

std::optional<std::string> MemoryStorage::get_string(std::string_view key) const {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

void MemoryStorage::set_string(std::string key, std::string value) {
  values_[std::move(key)] = std::move(value);
}

// Counts every call, even when no value has changed.
Result<void> MemoryStorage::flush() {
  ++flush_count_;
  return {};
}

// Entries come out in key order, so equal maps give equal text, such as {"a":"1","b":"2"}. An
// empty map gives {}.
std::string encode_storage_map(const std::map<std::string, std::string, std::less<>>& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out.push_back(',');
    first = false;
    ron::write_string(out, key);
    out.push_back(':');
    ron::write_string(out, value);
  }
  out.push_back('}');
  return out;
}

Result<std::map<std::string, std::string, std::less<>>> decode_storage_map(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  ron::Reader reader(text);
  auto parsed = reader.map([&]() -> Result<void> {
    auto key = reader.string();
    if (!key) return std::unexpected(key.error());
    if (auto colon = reader.expect(':'); !colon) return colon;
    auto value = reader.string();
    if (!value) return std::unexpected(value.error());
    // When a key appears twice, the later value wins.
    values[std::move(*key)] = std::move(*value);
    return {};
  });
  if (!parsed) return std::unexpected(parsed.error());
  // Text after the closing brace makes the whole file count as undecodable, though the map itself
  // was read.
  if (!reader.at_end()) return reader.error("unexpected text after the map");
  return values;
}

FileStorage::FileStorage(std::filesystem::path directory, Clock clock)
    : directory_(std::move(directory)),
      path_(directory_ / kFileName),
      clock_(clock ? std::move(clock) : [] { return std::chrono::system_clock::now(); }) {
  remove_stale_temp_files();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    if (ec) {
      LOG_ERROR(kStorageLog, "Could not look for the storage file {}: {}", path_.string(),
                ec.message());
      // It is unknown whether a file exists, so flush must treat it like an unreadable one and not
      // simply overwrite it.
      unreadable_in_place_ = true;
    }
    return;
  }
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  Result<std::map<std::string, std::string, std::less<>>> decoded =
      in ? decode_storage_map(text.str()) : make_error("the file could not be read");
  if (decoded) {
    values_ = std::move(*decoded);
    return;
  }
  // Set before the attempt to move the file aside, which clears it on success. After a failure it
  // stays set, and the next flush with changes tries again. The map stays empty either way.
  unreadable_in_place_ = true;
  LOG_DEBUG(kStorageLog, "Storage file {} is unreadable: {}", path_.string(),
            decoded.error().what());
  if (auto kept = keep_unreadable(); !kept) {
    LOG_ERROR(kStorageLog, "Could not keep the unreadable storage file {}: {}", path_.string(),
              kept.error().what());
  }
}

std::string FileStorage::temp_file_name(int pid) {
  // The process id lets a later start tell whether the writer is still running; the random part
  // separates several files of one process.
  return fmt::format("{}{}-{}", kTempPrefix, pid, new_uuid_v4().substr(0, 8));
}

// Reads the process id back out of a name made by temp_file_name: .app.ron.tmp-4711-1a2b3c4d gives
// 4711. Names without the prefix, without a dash after the number, or with a number too large for
// int give nothing, so such files are left alone.
std::optional<int> FileStorage::temp_file_writer(std::string_view file_name) {
  if (!file_name.starts_with(kTempPrefix)) return std::nullopt;
  file_name.remove_prefix(kTempPrefix.size());
  int pid = 0;
  const auto [end, ec] =
      std::from_chars(file_name.data(), file_name.data() + file_name.size(), pid);
  // kill() reads 0 and negative ids as process groups: never pass them on.
  if (ec != std::errc() || pid <= 0 || end == file_name.data() + file_name.size() || *end != '-')
    return std::nullopt;
  return pid;
}

void FileStorage::remove_stale_temp_files() {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory_, ec);
  if (ec) return;  // no directory yet: nothing left behind
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::optional<int> writer = temp_file_writer(name);
    // This process counts as running too, so files being written by another instance within it are
    // kept.
    if (!writer || process_running(*writer)) continue;
    if (::unlink(it->path().c_str()) == 0) {
      LOG_INFO(kStorageLog, "Removed {}, left by process {} that has ended", it->path().string(),
               *writer);
    } else {
      LOG_WARN(kStorageLog, "Could not remove {}: {}", it->path().string(), errno_text(errno));
    }
  }
}

Result<void> FileStorage::keep_unreadable() {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock_());
  const std::string stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(now));
  std::filesystem::path target;
  // The first candidate has only the time stamp; later ones add -1, -2 and so on when several
  // copies fall into the same second. A failed existence check also moves on to the next number,
  // and the limit below ends the search if it keeps failing.
  for (int n = 0;; ++n) {
    target = directory_ / fmt::format("{}.unreadable-{}{}", kFileName, stamp,
                                      n == 0 ? std::string() : fmt::format("-{}", n));
    std::error_code ec;
    if (!std::filesystem::exists(target, ec) && !ec) break;
    if (n > 1000) return make_error("no free name to keep it under");
  }
  // link + unlink instead of rename so that an existing copy is never replaced.
  if (::link(path_.c_str(), target.c_str()) != 0) return make_error(errno_text(errno));
  if (::unlink(path_.c_str()) != 0) return make_error(errno_text(errno));
  // Cleared only after both steps succeeded, because from here on flush may create a new file at
  // path_.
  unreadable_in_place_ = false;
  kept_ = target;
  LOG_ERROR(kStorageLog, "The storage file {} could not be read; it was kept as {}", path_.string(),
            target.string());
  return {};
}

std::optional<std::string> FileStorage::get_string(std::string_view key) const {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

void FileStorage::set_string(std::string key, std::string value) {
  auto it = values_.find(key);
  // Storing an equal value leaves dirty_ alone, so it causes no write on the next flush.
  if (it != values_.end() && it->second == value) return;
  values_[std::move(key)] = std::move(value);
  dirty_ = true;
}

Result<void> FileStorage::flush() {
  // Without changes the disk is not touched, not even to retry moving an unreadable file aside.
  if (!dirty_) return {};
  if (unreadable_in_place_) {
    if (auto kept = keep_unreadable(); !kept)
      return make_error("not replacing the unreadable storage file " + path_.string() +
                        " that could not be kept: " + kept.error().what());
  }
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  if (ec) return make_error("could not create " + directory_.string() + ": " + ec.message());

  // Placed in the same directory as the target, since rename cannot cross file systems.
  const std::filesystem::path temp = directory_ / temp_file_name(static_cast<int>(::getpid()));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The message leaves out the temporary name, which changes with each try.
  if (fd < 0)
    return make_error("could not write " + path_.string() +
                      ": could not create a temporary file: " + errno_text(errno));
  auto written = write_all(fd, encode_storage_map(values_));
  // The data must reach the disk before the rename; otherwise a crash could leave the new name
  // pointing at incomplete content. Each later step runs only if the earlier ones succeeded,
  // except close, which always runs but does not replace an earlier error.
  if (written && ::fsync(fd) != 0) written = make_error(errno_text(errno));
  if (::close(fd) != 0 && written) written = make_error(errno_text(errno));
  if (written && ::rename(temp.c_str(), path_.c_str()) != 0)
    written = make_error(errno_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return make_error("could not write " + path_.string() + ": " + written.error().what());
  }
  // The rename is durable only once the directory entry is.
  if (auto synced = sync_directory(directory_); !synced)
    LOG_WARN(kStorageLog, "Could not sync {}: {}", directory_.string(), synced.error().what());
  // Reached only after the rename, so a failed write leaves the map dirty and the next flush tries
  // again. A failed directory sync is only logged, as the new file is already in place.
  dirty_ = false;
  return {};
}

}  // namespace tarnwick
