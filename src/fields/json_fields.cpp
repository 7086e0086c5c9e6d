/*
 * Checks that a line is one well-formed JSON object and hands out its members as fields, without
 * recursion. scan walks the tokens, with bits_ as its stack of open containers and paths_ for the
 * objects whose members are named by path. Short lines are collected as offsets in one pass and
 * replayed; long ones, and those over the budget, are scanned once to check and again to emit.
 * Either way the sink sees nothing until the line has passed.
 */
#include "fields/json_fields.h"

#include "fields/scan_bytes.h"

namespace tarnwick::fields_detail {

namespace {

// Lines up to this length are read in one pass, their fields kept until the
// line is known to be JSON; so are at most this many fields and pooled bytes.
constexpr std::size_t kCollectBytes = 64 * 1024;
constexpr std::size_t kCollectFields = 4096;
constexpr std::size_t kCollectPoolBytes = 256 * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view s, std::size_t at, unsigned& out) {
  if (at + 4 > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int v = hex_value(s[at + k]);
    if (v < 0) return false;
    out = out * 16 + static_cast<unsigned>(v);
  }
  return true;
}

}  // namespace

bool JsonFields::read(std::string_view content, FieldSink sink) {
  // Offsets are stored in 32 bits, hence the size limit. The leading brace is a precondition of
  // scan, which steps over the first byte without looking at it.
  if (content.empty() || content.front() != '{' || content.size() > UINT32_MAX) return false;
  const bool ok = read_object(content, sink);
  // Runs after the sink is done, as the views it was given may point into these buffers.
  give_back_if_large(bits_);
  give_back_if_large(path_);
  give_back_if_large(key_buffer_);
  give_back_if_large(value_buffer_);
  give_back_if_large(items_);
  give_back_if_large(pool_);
  return ok;
}

bool JsonFields::read_object(std::string_view content, FieldSink& sink) {
  in_ = content;
  sink_ = &sink;
  stopped_ = false;
  items_.clear();
  pool_.clear();
  mode_ = content.size() <= kCollectBytes ? Mode::Collect : Mode::Check;
  if (!scan()) return false;
  if (mode_ == Mode::Collect) {
    for (const Item& item : items_) {
      auto text = [&](const Piece& p) {
        return std::string_view(p.pooled ? pool_ : in_).substr(p.begin, p.size);
      };
      if (!sink(Field{text(item.key), text(item.value), item.kind})) break;
    }
    // True even if the sink stopped early: the line was JSON, and the caller must not go on to the
    // text forms.
    return true;
  }
  // Also reached when leaf ran over its budget and switched from Collect to Check. The first pass
  // proved the line, so this scan's result is not needed.
  mode_ = Mode::Emit;
  scan();
  return true;
}

void JsonFields::skip_space() {
  // Compact JSON has no space between tokens: one compare settles most calls.
  while (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) <= ' ' &&
         (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
    ++pos_;
}

void JsonFields::open_container(bool object) {
  // Depth grows by one at a time, so one more word is enough. At depth_ 70 the kind goes into word
  // 1, bit 6.
  if (depth_ / 64 >= bits_.size()) bits_.push_back(0);
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  // Words are reused, so an array must clear its bit: an earlier object may have set it.
  if (object)
    bits_[depth_ / 64] |= bit;
  else
    bits_[depth_ / 64] &= ~bit;
  ++depth_;
  any_ = false;
  ++pos_;
}

void JsonFields::close_container() {
  ++pos_;
  // depth_ still includes the closing container, so innermost_object() tells its kind. The slice
  // runs from its opening bracket to just past its closing one.
  if (depth_ == raw_depth_) {
    raw_depth_ = 0;
    leaf(in_.substr(raw_start_, pos_ - raw_start_), false,
         innermost_object() ? ValueKind::Object : ValueKind::Array);
  } else if (raw_depth_ == 0 && depth_ == paths_.size()) {
    const PathLevel level = paths_.back();
    paths_.pop_back();
    // The root is left out by depth_ > 1, so {} gives no fields.
    if (!any_ && depth_ > 1) {
      // An empty object: a field of its own, so that the member is not lost.
      key_buffer_.assign(std::string_view(path_).substr(0, level.path - 1));
      key_ = key_buffer_;
      key_path_ = 0;
      key_in_content_ = false;
      leaf(in_.substr(level.start, pos_ - level.start), false, ValueKind::Object);
    }
  }
  --depth_;
  any_ = true;
}

bool JsonFields::scan() {
  depth_ = 0;
  raw_depth_ = 0;
  paths_.clear();
  path_.clear();
  pos_ = 0;
  // The root's prefix is empty, so top-level keys stay bare.
  if (mode_ != Mode::Check) paths_.push_back(PathLevel{0, 0});
  open_container(true);
  while (depth_ > 0) {
    if (stopped_) return true;
    skip_space();
    if (pos_ >= in_.size()) return false;
    char c = in_[pos_];
    const char close = innermost_object() ? '}' : ']';
    if (any_) {
      if (c == close) {
        close_container();
        continue;
      }
      if (c != ',') return false;
      ++pos_;
      skip_space();
      if (pos_ >= in_.size()) return false;
      // After a comma a member must follow: in [1,] the bracket is taken as the start of a value
      // and refused.
      c = in_[pos_];
    } else if (c == close) {
      close_container();
      continue;
    }
    any_ = true;
    const bool paths = in_paths();
    if (close == '}') {
      if (c != '"' || !read_key(paths)) return false;
      skip_space();
      if (pos_ >= in_.size() || in_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      if (pos_ >= in_.size()) return false;
      c = in_[pos_];
    }
    if (c == '{' || c == '[') {
      if (paths) {
        // For {"http":{"status":200}} path_ becomes "http." with level.path 5, and status is later
        // appended to it as "http.status".
        if (c == '{' && paths_.size() < kMaxFieldPathDepth &&
            key_path_ + key_.size() < kMaxFieldPathBytes) {
          path_.resize(key_path_);
          path_.append(key_);
          path_.push_back('.');
          paths_.push_back(PathLevel{static_cast<std::uint32_t>(path_.size()),
                                     static_cast<std::uint32_t>(pos_)});
        } else {
          // open_container has not raised depth_ yet, hence the + 1; close_container compares with
          // the raised value.
          raw_depth_ = depth_ + 1;
          raw_start_ = pos_;
        }
      }
      open_container(c == '{');
      continue;
    }
    if (c == '"') {
      // Collected values must outlive the scan and go to pool_; an emitted one is used at once, so
      // a single buffer is enough.
      std::string* out = !paths ? nullptr : mode_ == Mode::Collect ? &pool_ : &value_buffer_;
      if (out == &value_buffer_) value_buffer_.clear();
      const std::size_t pooled_from = pool_.size();
      std::string_view text;
      bool decoded = false;
      if (!read_string(out, text, decoded)) return false;
      if (paths) {
        // The view is taken after decoding, since appending may have moved pool_.
        if (decoded && out == &pool_)
          text = std::string_view(pool_).substr(pooled_from);
        else if (decoded)
          text = value_buffer_;
        leaf(text, decoded && out == &pool_, ValueKind::Text);
      }
      continue;
    }
    const std::size_t start = pos_;
    ValueKind kind = ValueKind::Number;
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (!read_number()) return false;
    } else if (read_literal("true") || read_literal("false")) {
      kind = ValueKind::Bool;
    } else if (read_literal("null")) {
      kind = ValueKind::Null;
    } else {
      return false;
    }
    if (paths) leaf(in_.substr(start, pos_ - start), false, kind);
  }
  skip_space();
  return pos_ == in_.size();
}

bool JsonFields::read_key(bool paths) {
  std::string_view text;
  bool decoded = false;
  if (!paths) return read_string(nullptr, text, decoded);
  key_buffer_.clear();
  if (!read_string(&key_buffer_, text, decoded)) return false;
  key_ = decoded ? std::string_view(key_buffer_) : text;
  key_path_ = paths_.back().path;
  // A nested key needs its prefix and a decoded one lies in key_buffer_, so neither can be kept as
  // an offset into the content.
  key_in_content_ = !decoded && key_path_ == 0;
  return true;
}

std::string_view JsonFields::member_key() {
  if (key_path_ == 0) return key_;
  // Cuts off the previous sibling's name: "http.method" goes back to "http." before status is
  // added.
  path_.resize(key_path_);
  path_.append(key_);
  return path_;
}

void JsonFields::leaf(std::string_view value, bool value_in_pool, ValueKind kind) {
  if (mode_ == Mode::Check) return;
  if (mode_ == Mode::Emit) {
    if (!(*sink_)(Field{member_key(), value, kind})) stopped_ = true;
    return;
  }
  if (items_.size() >= kCollectFields || pool_.size() > kCollectPoolBytes) {
    // Past the budget: check the rest only, then read the line again.
    mode_ = Mode::Check;
    // scan carries on from here and further leaf calls return at once. read_object then finds
    // Check and runs the emitting pass from the start, so nothing collected is needed.
    items_.clear();
    pool_.clear();
    paths_.clear();
    raw_depth_ = 0;
    return;
  }
  Item item{};
  item.kind = kind;
  // Offsets first: copying the key may move the pool under `value`.
  if (value_in_pool)
    item.value = Piece{static_cast<std::uint32_t>(value.data() - pool_.data()),
                       static_cast<std::uint32_t>(value.size()), true};
  else
    item.value = Piece{static_cast<std::uint32_t>(value.data() - in_.data()),
                       static_cast<std::uint32_t>(value.size()), false};
  if (key_in_content_) {
    item.key = Piece{static_cast<std::uint32_t>(key_.data() - in_.data()),
                     static_cast<std::uint32_t>(key_.size()), false};
  } else {
    const std::string_view key = member_key();
    item.key = Piece{static_cast<std::uint32_t>(pool_.size()),
                     static_cast<std::uint32_t>(key.size()), true};
    pool_.append(key);
  }
  items_.push_back(item);
}

bool JsonFields::read_literal(std::string_view word) {
  if (in_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool JsonFields::read_number() {
  auto digits = [&] {
    const std::size_t from = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    return pos_ > from;
  };
  if (in_[pos_] == '-') ++pos_;
  // A leading zero stands alone: in 01 the 1 is left over and scan refuses it, as it wants a comma
  // or a closing bracket.
  if (pos_ < in_.size() && in_[pos_] == '0')
    ++pos_;
  else if (!digits())
    return false;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    ++pos_;
    if (!digits()) return false;
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (!digits()) return false;
  }
  return true;
}

// pos_ on the opening quote. `text` is the string's bytes in the content when
// it has no escape; otherwise they are decoded onto `out` (checked only when
// `out` is null) and `decoded` is set.
bool JsonFields::read_string(std::string* out, std::string_view& text, bool& decoded) {
  const char* s = in_.data();
  const std::size_t n = in_.size();
  const std::size_t begin = pos_ + 1;
  std::size_t i = find_json_string_stop(s, begin, n);
  if (i >= n) return false;
  if (s[i] == '"') {
    text = in_.substr(begin, i - begin);
    decoded = false;
    pos_ = i + 1;
    return true;
  }
  decoded = true;
  if (out) out->append(s + begin, i - begin);
  while (true) {
    if (s[i] != '\\') return false;  // a control character
    if (i + 1 >= n) return false;
    const char e = s[i + 1];
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return false;
    }
    if (plain != 0) {
      if (out) out->push_back(plain);
      i += 2;
    } else {
      unsigned code = 0;
      if (!read_hex4(in_, i + 2, code)) return false;
      i += 6;
      if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low = 0;
        if (i + 1 < n && s[i] == '\\' && s[i + 1] == 'u' && read_hex4(in_, i + 2, low) &&
            low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          // i stays just past the unpaired half, so an escape that follows is read on its own.
          code = 0xFFFD;
        }
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        code = 0xFFFD;
      }
      if (out) append_utf8(*out, code);
    }
    const std::size_t run = i;
    i = find_json_string_stop(s, i, n);
    if (i >= n) return false;
    if (out) out->append(s + run, i - run);
    if (s[i] == '"') {
      pos_ = i + 1;
      return true;
    }
  }
}

}  // namespace tarnwick::fields_detail
