/*
 * Saves log lines as text by building a complete temporary file beside the target and renaming it
 * over the target, so a save that fails or is stopped before the rename leaves the old contents in
 * place. Symbolic links are followed first, so the file they lead to is replaced and the links
 * stay. Lines are formatted into one buffer, which is written out whenever it reaches the flush
 * size and once more at the end. Sync, close and rename then follow in that order.
 */
#include "files/saved_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/time_text.h"

namespace tarnwick {

namespace {

// Links followed before giving up (the kernel's own limit).
constexpr int kMaxSymlinks = 40;

std::string saved_errno_text(int err) {
  return std::strerror(err);
}

// Where the bytes end up: the final target of a chain of symbolic links.
std::expected<std::filesystem::path, std::string> resolve_target(std::filesystem::path path) {
  for (int i = 0; i < kMaxSymlinks; ++i) {
    struct stat st;
    // A path that does not exist ends the walk too, so a new file, or the missing target of a
    // link, can still be created.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    std::filesystem::path link = std::filesystem::read_symlink(path, ec);
    if (ec) return std::unexpected(ec.message());
    // A relative link counts from the directory holding it: /a/log pointing to b/c gives /a/b/c.
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return std::unexpected(saved_errno_text(ELOOP));
}

mode_t process_umask() {
  // umask(2) can only be read by setting it, which races with other threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is octal after a tab, which stoul skips: "0022" gives 022, so a new file gets 0666
    // & ~022 = 0644.
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size,
                                           const WriteFn& write) {
  while (size > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped. A `write`
    // callback must set errno when it returns a negative number.
    const ssize_t n = write ? write(fd, data, size) : ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(saved_errno_text(errno));
    }
    // Taken as a full disk; trying again could loop forever.
    if (n == 0) return std::unexpected(saved_errno_text(ENOSPC));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Removes the temporary file unless it was renamed.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void append_saved_line(std::string& out, const LogData& line, const SaveColumns& columns) {
  SavedLineWriter(columns).append(out, line);
}

void SavedLineWriter::append_timestamp(std::string& out, UtcTime time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the fraction is never negative: 0.25 s before the epoch
  // gives second -1 and fraction 0.75.
  const auto second = floor<seconds>(time);
  if (second != cached_second_) {
    // The shown times' own formatter, so the two cannot drift apart.
    cached_prefix_ = format_shown_time(UtcTime(second), TimeZoneChoice::Utc);
    // The zone is cut off so that the fraction can go between the seconds and " UTC".
    cached_prefix_.resize(cached_prefix_.size() - std::string_view(" UTC").size());
    cached_second_ = second;
  }
  out += cached_prefix_;
  append_second_fraction(out, static_cast<std::uint32_t>((time - second).count()));
  out += " UTC";
}

void SavedLineWriter::append(std::string& out, const LogData& line) {
  const SaveColumns& columns = columns_;
  if (columns.timestamp) {
    // A line without a timestamp gets no tab for it either, so its later columns move left.
    if (auto ts = line.timestamp()) {
      append_timestamp(out, *ts);
      out += '\t';
    }
  }
  if (columns.pod) {
    out += line.pod();
    out += '\t';
  }
  if (columns.container) {
    out += line.container();
    out += "\t\t";
  }
  out += line.content();
  out += '\n';
}

std::expected<void, SaveFileError> write_log_file(const std::filesystem::path& path,
                                                  const LogLines& lines, const SaveColumns& columns,
                                                  const SaveFileOptions& options,
                                                  const std::function<bool()>& stop,
                                                  WorkProgress* progress) {
  auto creating = [](std::string reason) {
    return std::unexpected(SaveFileError{true, std::move(reason)});
  };
  auto writing = [](std::string reason) {
    return std::unexpected(SaveFileError{false, std::move(reason)});
  };

  auto target = resolve_target(path);
  if (!target) return creating(target.error());
  struct stat existing;
  const bool exists = ::stat(target->c_str(), &existing) == 0;
  // A rename over a device or directory would replace it, not write into it.
  if (exists && !S_ISREG(existing.st_mode)) return creating("not a regular file");

  // The temporary file shares the target's directory because rename cannot cross file systems.
  std::filesystem::path dir = target->parent_path();
  if (dir.empty()) dir = ".";
  TempFile temp;
  std::string pattern = (dir / ("." + target->filename().string() + ".XXXXXX")).string();
  temp.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (temp.fd < 0) return creating(saved_errno_text(errno));
  // mkostemp has put the real name into `pattern`; from here on an early return also unlinks the
  // file.
  temp.path = pattern;

  // mkostemp makes the file 0600; give it what the target has, or what a new file would get.
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~process_umask());
  if (::fchmod(temp.fd, mode) != 0) return creating(saved_errno_text(errno));
  if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Only possible with privileges; without them the file becomes the saver's.
    (void)!::fchown(temp.fd, existing.st_uid, existing.st_gid);
  }

  std::string buffer;
  const std::size_t flush_at = std::max<std::size_t>(options.buffer_bytes, 1);
  buffer.reserve(flush_at + 4096);
  auto flush = [&]() -> std::expected<void, SaveFileError> {
    if (auto ok = write_all(temp.fd, buffer.data(), buffer.size(), options.write); !ok)
      return writing(ok.error());
    buffer.clear();
    return {};
  };
  const std::size_t total = lines.size();
  SavedLineWriter writer(columns);
  for (std::size_t i = 0; i < total; ++i) {
    const LogData& line = *lines[i];
    if (line.is_event()) continue;
    writer.append(buffer, line);
    if (buffer.size() >= flush_at) {
      if (auto ok = flush(); !ok) return ok;
      // Asked only after a flush, so a save that fits in the buffer is never stopped.
      if (stop && stop()) return writing("stopped at exit");
      if (progress) progress->fraction = static_cast<float>(i + 1) / static_cast<float>(total);
    }
  }
  // With nothing left in the buffer this writes nothing; no lines at all give an empty file.
  if (auto ok = flush(); !ok) return ok;
  // Synced before the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(temp.fd) != 0) return writing(saved_errno_text(errno));
  // The descriptor is taken out of `temp` first, so its destructor cannot close it a second time.
  const int fd = std::exchange(temp.fd, -1);
  if (::close(fd) != 0) return writing(saved_errno_text(errno));
  if (::rename(temp.path.c_str(), target->c_str()) != 0) return writing(saved_errno_text(errno));
  temp.keep = true;
  if (progress) progress->fraction = 1.0f;
  // The new name must survive a crash as well as the data.
  if (int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace tarnwick
