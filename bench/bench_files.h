#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace tarnwick::bench {

// `lines` lines of `kubectl logs --timestamps` output, about 110 bytes each,
// two milliseconds apart (shifted by `offset_ms`), every 97th a status 500.
// Made once per machine under the temporary folder: writing a file costs more
// than reading it.
inline std::filesystem::path kubectl_log_file(std::size_t lines, bool gzip = false,
                                              int offset_ms = 0) {
  const auto dir = std::filesystem::temp_directory_path() / "tarnwick-file-bench";
  std::filesystem::create_directories(dir);
  const auto path = dir / fmt::format("kubectl-{}-{}.log{}", lines, offset_ms, gzip ? ".gz" : "");
  if (std::filesystem::exists(path)) return path;
  const auto part = path.string() + ".part";
  std::string text;
  gzFile zout = gzip ? gzopen(part.c_str(), "wb6") : nullptr;
  std::ofstream out;
  if (!gzip) out.open(part, std::ios::binary);
  const std::int64_t start_ms = 1'705'312'800'000;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::int64_t ms = start_ms + static_cast<std::int64_t>(i) * 2 + offset_ms;
    const std::int64_t s = ms / 1000;
    text += fmt::format(
        "2024-01-15T{:02}:{:02}:{:02}.{:03}000000Z INFO  request handled path=/api/v1/items/{} "
        "status={} duration={}ms\n",
        s / 3600 % 24, s / 60 % 60, s % 60, ms % 1000, i, i % 97 == 0 ? 500 : 200, i % 977);
    if (text.size() > (8 << 20) || i + 1 == lines) {
      if (gzip)
        gzwrite(zout, text.data(), static_cast<unsigned>(text.size()));
      else
        out << text;
      text.clear();
    }
  }
  if (gzip) gzclose(zout);
  out.close();
  std::filesystem::rename(part, path);
  return path;
}

}  // namespace tarnwick::bench
