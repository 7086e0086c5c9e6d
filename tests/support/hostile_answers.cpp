/*
 * Writes three kinds of difficult 200 answers into an httplib response. The endless list and the
 * raw body are produced piece by piece through chunked providers, which httplib calls repeatedly
 * and which check `stopping` before each piece. The gzip list is compressed completely in memory
 * before it is set as the body.
 */
#include "support/hostile_answers.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tarnwick::testing {

namespace {
constexpr std::string_view kListHead =
    R"({"kind":"NamespaceList","apiVersion":"v1","metadata":{"resourceVersion":"1"},"items":[)";
constexpr std::string_view kListTail = "]}";
}  // namespace

void send_endless_namespace_list(httplib::Response& res, std::function<bool()> stopping) {
  res.status = 200;
  res.set_chunked_content_provider(
      "application/json", [stopping = std::move(stopping), n = std::size_t{0}](
                              std::size_t, httplib::DataSink& sink) mutable {
        if (stopping()) return false;
        std::string piece;
        // The counter `n` lives in the mutable lambda across calls. Only the first piece gets the
        // list head, and every item but ns-0 is preceded by a comma, so the pieces join into one
        // unbroken array.
        if (n == 0) piece = kListHead;
        while (piece.size() < 64 * 1024) {
          if (n > 0) piece += ',';
          piece += R"({"metadata":{"name":"ns-)" + std::to_string(n++) + R"("}})";
        }
        // A failed write returns false, which ends the answer once the client has gone.
        return sink.write(piece.data(), piece.size());
      });
}

void send_gzip_bomb_namespace_list(httplib::Response& res, std::size_t expanded_bytes) {
  z_stream z{};
  // windowBits 15 + 16: a gzip wrapper.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  char buf[64 * 1024];
  // Runs deflate until it leaves room in `buf`; a completely filled buffer may mean more output is
  // pending.
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(kListHead, Z_NO_FLUSH);
  const std::string spaces(1 << 20, ' ');
  for (std::size_t done = 0; done < expanded_bytes; done += spaces.size()) {
    // substr cuts the last block to what remains: 1.5 MiB is fed as 1 MiB and then 512 KiB.
    feed(std::string_view(spaces).substr(0, expanded_bytes - done), Z_NO_FLUSH);
  }
  feed(kListTail, Z_FINISH);
  deflateEnd(&z);
  res.status = 200;
  res.set_header("Content-Encoding", "gzip");
  res.set_content(out, "application/json");
}

void send_raw_body(httplib::Response& res, std::string body, std::function<bool()> stopping) {
  res.status = 200;
  res.set_chunked_content_provider(
      "text/plain", [body = std::move(body), stopping = std::move(stopping)](
                        std::size_t offset, httplib::DataSink& sink) {
        if (stopping()) return false;
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // `offset` counts the bytes already sent, so 150000 bytes go out as 65536, 65536 and
        // 18928.
        const std::size_t n = std::min<std::size_t>(64 * 1024, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
}

}  // namespace tarnwick::testing
