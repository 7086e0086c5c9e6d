#pragma once

// Temporary minimal storage until the storage file lands.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick {

class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual void set_string(std::string key, std::string value) = 0;
  virtual Result<void> flush() = 0;
};

class MemoryStorage : public Storage {
 public:
  std::optional<std::string> get_string(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void set_string(std::string key, std::string value) override { values_[std::move(key)] = std::move(value); }
  Result<void> flush() override { return {}; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace tarnwick
