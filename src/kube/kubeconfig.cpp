/*
 * Finds, reads and merges kubeconfig files into one Kubeconfig and looks up its entries by name.
 * Each file is parsed from YAML on its own, with relative paths resolved against its directory,
 * and then merged so that the first file to define a name wins. The field helpers signal bad input
 * by throwing; parse_kubeconfig catches this and returns an error result, so callers see no
 * exception for a malformed field. The base64 functions serve the embedded certificate and key
 * data and are usable on their own.
 */
#include "kube/kubeconfig.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

// Maps a character to its 6-bit value: 'A' gives 0, 'a' 26, '0' 52. Anything else gives -1,
// including '=', which the decoder must handle before it calls this, and the '-' and '_' of the
// URL alphabet.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Thrown inside this file only; load_kubeconfig turns it into an Error.
struct ParseError {
  std::string message;
};

// Absent and null both mean not set, while an empty string counts as set; callers for whom empty
// means unset must check that themselves. A list or a mapping is an error instead of being
// ignored.
std::optional<std::string> opt_string(const YAML::Node& node, const char* key) {
  const YAML::Node v = node[key];
  if (!v || v.IsNull()) return std::nullopt;
  if (!v.IsScalar()) throw ParseError{std::string("field ") + key + " must be a string"};
  return v.as<std::string>();
}

std::string string_or_empty(const YAML::Node& node, const char* key) {
  return opt_string(node, key).value_or("");
}

// yaml-cpp also reads words such as yes and off as booleans. Other text is refused instead of
// taken as false, so a misspelt setting does not pass unnoticed.
bool bool_or_false(const YAML::Node& node, const char* key) {
  const YAML::Node v = node[key];
  if (!v || v.IsNull()) return false;
  try {
    return v.as<bool>();
  } catch (const YAML::Exception&) {
    throw ParseError{std::string("field ") + key + " must be true or false"};
  }
}

// Decoded bytes may contain zeros; the string is a byte buffer here, not text.
std::optional<std::string> opt_base64(const YAML::Node& node, const char* key) {
  auto text = opt_string(node, key);
  if (!text) return std::nullopt;
  auto decoded = decode_base64(*text);
  if (!decoded) throw ParseError{decoded.error().message};
  return std::move(*decoded);
}

// Resolves a relative path against the kubeconfig's directory, not the working directory: with
// `dir` /etc/kube, certs/ca.pem becomes /etc/kube/certs/ca.pem.
std::optional<std::string> opt_path(const YAML::Node& node, const char* key, const fs::path& dir) {
  auto p = opt_string(node, key);
  // An empty value must stay empty; joined to `dir` it would name the directory itself.
  if (!p || p->empty()) return p;
  fs::path path(*p);
  if (path.is_relative()) path = dir / path;
  return path.string();
}

std::vector<std::string> string_list(const YAML::Node& node, const char* key) {
  std::vector<std::string> out;
  const YAML::Node v = node[key];
  if (!v || v.IsNull()) return out;
  if (!v.IsSequence()) throw ParseError{std::string("field ") + key + " must be a list"};
  // An item that is itself a list or a mapping makes as() throw a YAML::Exception, which fails the
  // whole file.
  for (const auto& item : v) out.push_back(item.as<std::string>());
  return out;
}

// Plugins get the exec extension as JSON; untagged scalars keep YAML's types.
nlohmann::json yaml_to_json(const YAML::Node& n) {
  // A missing node is handled like null, so callers may pass the result of a lookup unchecked.
  if (!n || n.IsNull()) return nullptr;
  if (n.IsSequence()) {
    auto arr = nlohmann::json::array();
    for (const auto& item : n) arr.push_back(yaml_to_json(item));
    return arr;
  }
  if (n.IsMap()) {
    auto obj = nlohmann::json::object();
    for (const auto& kv : n) obj[kv.first.as<std::string>()] = yaml_to_json(kv.second);
    return obj;
  }
  const std::string text = n.Scalar();
  // yaml-cpp gives quoted scalars the tag "!", so a quoted "8080" skips the conversions and stays
  // a string, while a plain 8080 becomes a number.
  if (n.Tag() != "!") {
    if (text == "true" || text == "false") return text == "true";
    char* end = nullptr;
    const long long i = std::strtoll(text.c_str(), &end, 10);
    // A conversion counts only if it used up the whole text. For 1.5 strtoll stops at the point,
    // so strtod gets its turn and gives 1.5; for v1 both stop at once and the text is kept.
    if (!text.empty() && *end == 0) return i;
    const double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && *end == 0) return d;
  }
  return text;
}

KubeconfigCluster parse_cluster(const YAML::Node& n, const fs::path& dir) {
  KubeconfigCluster c;
  c.server = string_or_empty(n, "server");
  c.certificate_authority = opt_path(n, "certificate-authority", dir);
  c.certificate_authority_data = opt_base64(n, "certificate-authority-data");
  c.insecure_skip_tls_verify = bool_or_false(n, "insecure-skip-tls-verify");
  c.tls_server_name = opt_string(n, "tls-server-name");
  c.proxy_url = opt_string(n, "proxy-url");
  if (const YAML::Node ext = n["extensions"]; ext && ext.IsSequence()) {
    for (const auto& e : ext) {
      // Entries with other names belong to other tools and are skipped. Should several match, the
      // last one stays; one without an `extension` yields the JSON text null.
      if (string_or_empty(e, "name") != "client.authentication.k8s.io/exec") continue;
      c.exec_extension_json = yaml_to_json(e["extension"]).dump();
    }
  }
  return c;
}

ExecConfig parse_exec(const YAML::Node& n, const fs::path& dir) {
  ExecConfig e;
  e.command = string_or_empty(n, "command");
  // client-go resolves the command only when it is a path, not a name on PATH.
  if (e.command.find('/') != std::string::npos && fs::path(e.command).is_relative()) {
    e.command = (dir / e.command).string();
  }
  e.args = string_list(n, "args");
  if (const YAML::Node env = n["env"]; env && env.IsSequence()) {
    for (const auto& item : env) {
      e.env.push_back({string_or_empty(item, "name"), string_or_empty(item, "value")});
    }
  }
  e.api_version = string_or_empty(n, "apiVersion");
  e.install_hint = string_or_empty(n, "installHint");
  e.provide_cluster_info = bool_or_false(n, "provideClusterInfo");
  e.interactive_mode = string_or_empty(n, "interactiveMode");
  return e;
}

KubeconfigUser parse_user(const YAML::Node& n, const fs::path& dir) {
  KubeconfigUser u;
  u.client_certificate = opt_path(n, "client-certificate", dir);
  u.client_certificate_data = opt_base64(n, "client-certificate-data");
  u.client_key = opt_path(n, "client-key", dir);
  u.client_key_data = opt_base64(n, "client-key-data");
  u.token = opt_string(n, "token");
  u.token_file = opt_path(n, "tokenFile", dir);
  u.username = opt_string(n, "username");
  u.password = opt_string(n, "password");
  u.as = opt_string(n, "as");
  u.as_uid = opt_string(n, "as-uid");
  u.as_groups = string_list(n, "as-groups");
  // A lone scalar counts as a list of one value. A null or a mapping leaves the key with an empty
  // list instead of dropping it.
  if (const YAML::Node extra = n["as-user-extra"]; extra && extra.IsMap()) {
    for (const auto& kv : extra) {
      std::vector<std::string> values;
      if (kv.second.IsSequence()) {
        for (const auto& v : kv.second) values.push_back(v.as<std::string>());
      } else if (kv.second.IsScalar()) {
        values.push_back(kv.second.as<std::string>());
      }
      u.as_user_extra.emplace_back(kv.first.as<std::string>(), std::move(values));
    }
  }
  // An `exec` that is not a mapping counts as absent, so `u.exec` being set tells that a plugin
  // section was really there.
  if (const YAML::Node exec = n["exec"]; exec && exec.IsMap()) u.exec = parse_exec(exec, dir);
  if (const YAML::Node ap = n["auth-provider"]; ap && ap.IsMap()) {
    AuthProviderConfig p;
    p.name = string_or_empty(ap, "name");
    if (const YAML::Node cfg = ap["config"]; cfg && cfg.IsMap()) {
      for (const auto& kv : cfg) p.config[kv.first.as<std::string>()] = kv.second.as<std::string>();
    }
    u.auth_provider = std::move(p);
  }
  return u;
}

KubeconfigContext parse_context(const YAML::Node& n) {
  KubeconfigContext c;
  c.cluster = string_or_empty(n, "cluster");
  c.user = string_or_empty(n, "user");
  c.namespace_ = opt_string(n, "namespace");
  // An empty namespace counts as none. Callers rely on this: an empty name in a namespace row
  // stands for all namespaces, which is not what a context with an empty field asks for.
  if (c.namespace_ && c.namespace_->empty()) c.namespace_.reset();
  return c;
}

// Reads a list of entries shaped like {name, <inner>: {...}}, in file order. A missing list is
// empty; one of another kind is an error.
template <typename T, typename Parse>
NamedList<T> parse_list(const YAML::Node& root, const char* key, const char* inner, Parse parse) {
  NamedList<T> out;
  const YAML::Node list = root[key];
  if (!list || list.IsNull()) return out;
  if (!list.IsSequence()) throw ParseError{std::string("field ") + key + " must be a list"};
  std::set<std::string> seen;
  for (const auto& item : list) {
    const std::string name = string_or_empty(item, "name");
    // Lookups return the first match, so a second entry of the same name could never be reached.
    // An entry without a name counts as named "", so two of those clash as well.
    if (!seen.insert(name).second) throw ParseError{"duplicate name \"" + name + "\" in list"};
    const YAML::Node body = item[inner];
    // A missing or null body becomes an empty mapping, so `parse` can look up its keys as usual
    // and the entry exists with default values.
    out.emplace_back(name, parse(body && body.IsMap() ? body : YAML::Node(YAML::NodeType::Map)));
  }
  return out;
}

// Returns a pointer into `list`, or null if the name is unknown. It is valid only while the list
// is neither changed nor destroyed.
template <typename T>
const T* find_named(const NamedList<T>& list, std::string_view name) {
  for (const auto& [n, v] : list) {
    if (n == name) return &v;
  }
  return nullptr;
}

// Entries are kept or dropped whole: if two files define user dev, the fields of the second are
// not used to fill gaps in the first.
template <typename T>
void merge_list(NamedList<T>& into, NamedList<T>&& from) {
  for (auto& entry : from) {
    if (!find_named(into, entry.first)) into.push_back(std::move(entry));
  }
}

}  // namespace

// The pointers returned by the three lookups point into this Kubeconfig, so it must outlive them.
const KubeconfigContext* Kubeconfig::find_context(std::string_view name) const {
  return find_named(contexts, name);
}
const KubeconfigCluster* Kubeconfig::find_cluster(std::string_view name) const {
  return find_named(clusters, name);
}
const KubeconfigUser* Kubeconfig::find_user(std::string_view name) const {
  return find_named(users, name);
}

// Collects 6 bits per character in `acc` and writes 3 bytes after each fourth one. Line breaks are
// skipped anywhere, other white space is an error. Error offsets count from the start of the
// input, line breaks included.
Result<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int have = 0;      // sextets in the current quantum
  size_t start = 0;  // input offset where the current quantum began
  int padding = 0;
  auto bad = [](size_t at) {
    return make_error("illegal base64 data at input byte " + std::to_string(at));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (padding > 0) {
      // Only more padding may follow padding, up to the end of the quantum.
      if (c != '=' || have + padding >= 4) return bad(i);
      ++padding;
      continue;
    }
    if (c == '=') {
      // One character holds only 6 bits, too few for a byte, so padding needs at least two before
      // it. This also refuses padding right after a complete group, as in "TWFu=".
      if (have < 2) return bad(i);
      padding = 1;
      continue;
    }
    const int v = base64_value(c);
    if (v < 0) return bad(i);
    if (have == 0) start = i;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xff));
      out.push_back(static_cast<char>((acc >> 8) & 0xff));
      out.push_back(static_cast<char>(acc & 0xff));
      acc = 0;
      have = 0;
    }
  }
  if (padding > 0) {
    // Too little padding, as in "TQ=", is reported at the end of the input, where the missing
    // character belongs.
    if (have + padding != 4) return bad(text.size());
    // Two characters hold 12 bits: one byte and 4 spare bits, shifted out. "TQ==" gives 19 and 16,
    // so `acc` is 1232, and 1232 >> 4 is 77, 'M'.
    if (have == 2) {
      out.push_back(static_cast<char>((acc >> 4) & 0xff));
    } else {
      // Three characters hold 18 bits: two bytes and 2 spare bits. "TWE=" gives `acc` 79236;
      // shifted by 10 it yields 77, 'M', and by 2, masked, 97, 'a'.
      out.push_back(static_cast<char>((acc >> 10) & 0xff));
      out.push_back(static_cast<char>((acc >> 2) & 0xff));
    }
  } else if (have != 0) {
    // Input that stops inside a group without padding is reported where that group began: offset 4
    // for "TWFuTQ".
    return bad(start);
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups, so 4 bytes reserve 8 characters, the exact length of the padded
  // result.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter: where char is signed, a byte above 0x7f would otherwise be sign-extended
    // and spill into its neighbours' bits.
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The one or two bytes left sit at the top of the 24 bits with zeros below, so the shifts are
    // the same as above. One byte gives two characters and "==", two bytes give three and "=".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// `dir` is the base for relative paths in the text. Both exception types end here as errors.
Result<Kubeconfig> parse_kubeconfig(std::string_view yaml, const fs::path& dir) {
  try {
    const YAML::Node root = YAML::Load(std::string(yaml));
    Kubeconfig cfg;
    // An empty document is a valid config without entries, not an error.
    if (!root || root.IsNull()) return cfg;
    if (!root.IsMap()) return make_error("kubeconfig is not a YAML mapping");
    cfg.clusters = parse_list<KubeconfigCluster>(
        root, "clusters", "cluster", [&](const YAML::Node& n) { return parse_cluster(n, dir); });
    cfg.users = parse_list<KubeconfigUser>(root, "users", "user",
                                           [&](const YAML::Node& n) { return parse_user(n, dir); });
    cfg.contexts = parse_list<KubeconfigContext>(root, "contexts", "context", parse_context);
    cfg.current_context = opt_string(root, "current-context");
    if (cfg.current_context && cfg.current_context->empty()) cfg.current_context.reset();
    return cfg;
  } catch (const ParseError& e) {
    return make_error(e.message);
  } catch (const YAML::Exception& e) {
    return make_error(e.what());
  }
}

// A KUBECONFIG that is set and not empty replaces the default path, even if it names no usable
// entry: ":" gives an empty list, not the file under HOME.
std::vector<fs::path> kubeconfig_paths() {
  std::vector<fs::path> paths;
  if (const char* env = std::getenv("KUBECONFIG"); env && *env) {
    std::set<std::string> seen;
    std::string_view rest(env);
    while (true) {
      const auto colon = rest.find(':');
      const std::string entry(rest.substr(0, colon));
      // Empty and repeated entries are dropped and the order is kept, because it decides which
      // file wins: "a::b:a" gives a, b. Entries are compared as text, so two spellings of one file
      // both stay.
      if (!entry.empty() && seen.insert(entry).second) paths.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return paths;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    paths.push_back(fs::path(home) / ".kube" / "config");
  }
  return paths;
}

// Files are merged in the order given. One that cannot be read or parsed fails the whole load, so
// a broken file does not quietly change which entries win. If no file exists the result is an
// empty config, not an error.
Result<Kubeconfig> load_kubeconfig(const std::vector<fs::path>& paths) {
  Kubeconfig merged;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;  // missing entries are skipped
      return make_error("error loading config file \"" + path.string() + "\": unable to read file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Made absolute first, since a bare file name such as config has no parent path to resolve its
    // relative entries against.
    auto cfg = parse_kubeconfig(text.str(), fs::absolute(path).parent_path());
    if (!cfg) {
      return make_error("error loading config file \"" + path.string() +
                        "\": " + cfg.error().message);
    }
    merge_list(merged.clusters, std::move(cfg->clusters));
    merge_list(merged.users, std::move(cfg->users));
    merge_list(merged.contexts, std::move(cfg->contexts));
    // As with named entries, the first file that sets a current context decides it.
    if (!merged.current_context) merged.current_context = std::move(cfg->current_context);
  }
  return merged;
}

Result<Kubeconfig> load_kubeconfig() {
  return load_kubeconfig(kubeconfig_paths());
}

// Names come in merge order: those of the first file, then the new ones of each later file.
Result<std::vector<std::string>> list_contexts() {
  auto cfg = load_kubeconfig();
  if (!cfg) return std::unexpected(cfg.error());
  std::vector<std::string> names;
  names.reserve(cfg->contexts.size());
  for (const auto& [name, ctx] : cfg->contexts) names.push_back(name);
  return names;
}

}  // namespace tarnwick
