/*
 * Gives a test a scratch directory, environment changes that undo themselves, and a builder for a
 * small kubeconfig. Both classes act in the constructor and clean up in the destructor, so a
 * TempDir should be declared before a ScopedEnv that names a path inside it. The text from
 * one_context_config still has to be saved, for example with TempDir::write.
 */
#pragma once

// Helpers shared by the kube suites: a temporary directory that KUBECONFIG points
// into, and kubeconfig texts for one cluster, one user and one context.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

namespace tarnwick::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Process id and random number keep parallel runs apart.
    path_ = std::filesystem::temp_directory_path() /
            ("tw-kube-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Creates missing parent directories, so "plugin/hang" works, and replaces an existing file.
  std::string write(const std::string& name, const std::string& text,
                    bool executable = false) const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) ::chmod(p.c_str(), 0755);
    return p.string();
  }
  // A missing file reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied, since setenv may invalidate the pointer from getenv. An empty old_ means the
    // variable was unset and will be unset again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Ends every line with a newline: "a\nb" with 2 spaces gives "  a\n  b\n". Empty text stays empty.
inline std::string indent_lines(const std::string& text, int spaces) {
  std::string out;
  std::string pad(static_cast<size_t>(spaces), ' ');
  size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += pad + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// Cluster "c", user "u", context "ctx"; the field texts are unindented YAML lines.
inline std::string one_context_config(const std::string& cluster_fields,
                                      const std::string& user_fields,
                                      const std::string& context_fields = "") {
  std::string y = "apiVersion: v1\nkind: Config\nclusters:\n- name: c\n  cluster:\n" +
                  indent_lines(cluster_fields, 4) + "users:\n- name: u\n";
  // A bare "user:" would be null in YAML, so an empty map is written out.
  y += user_fields.empty() ? "  user: {}\n" : "  user:\n" + indent_lines(user_fields, 4);
  y += "contexts:\n- name: ctx\n  context:\n    cluster: c\n    user: u\n" +
       indent_lines(context_fields, 4) + "current-context: ctx\n";
  return y;
}

}  // namespace tarnwick::testing
