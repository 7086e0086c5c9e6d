/*
 * Gives file tests a scratch folder and fills it with plain or gzip files: write_gzip builds its
 * bytes in memory and passes them to write_file, which replaces the target, while append_file adds
 * to its end.
 */
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A folder of its own for one test, removed with everything in it.
struct TempDir {
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarnwick-files-XXXXXX").string();
    // mkdtemp overwrites the X's in this buffer, so pattern holds the real path only after the
    // call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the program.
    std::filesystem::remove_all(path, ec);
  }
  // A copy's destructor would remove the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline void append_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// One gzip member per text, back to back (as `cat a.gz b.gz` makes them).
inline void write_gzip(const std::filesystem::path& path, const std::vector<std::string>& members) {
  std::string bytes;
  for (const std::string& text : members) {
    z_stream z{};
    // 15 is the largest window; adding 16 selects a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    // Sized for the worst case, so one Z_FINISH call can complete the member; total_out then trims
    // the rest.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    bytes += out;
  }
  write_file(path, bytes);
}

}  // namespace tarnwick::testing
