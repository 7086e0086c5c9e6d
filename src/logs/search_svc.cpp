#include "logs/search_svc.h"

#include <algorithm>
#include <random>
#include <string>

#include <re2/re2.h>

namespace tarnwick {

namespace {

RwLock<std::unordered_map<std::string, Rgba>>& color_memory() {
  static auto* memory = new RwLock<std::unordered_map<std::string, Rgba>>();
  return *memory;
}

Rgba random_color() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> byte(0, 255);
  return Rgba{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
              static_cast<std::uint8_t>(byte(rng)), 255};
}

}  // namespace

const std::string& Search::pattern() const {
  return query->pattern();
}

Result<std::shared_ptr<const re2::RE2>> compile_search_pattern(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return make_error("regex parse error: " + re->error());
  return re;
}

Result<std::shared_ptr<Search>> make_search(std::string_view pattern, std::string name, Rgba color,
                                            char32_t icon, Uuid id) {
  auto query = compile_search_pattern(pattern);
  if (!query) return std::unexpected(query.error());
  return std::make_shared<Search>(std::move(*query), id, SearchStyle{std::move(name), color, icon});
}

Rgba remembered_color(std::string_view pattern) {
  auto& memory = color_memory();
  {
    auto map = memory.read();
    if (auto it = map->find(std::string(pattern)); it != map->end()) return it->second;
  }
  auto map = memory.write();
  // Another thread may have stored one meanwhile; the first colour wins.
  return map->try_emplace(std::string(pattern), random_color()).first->second;
}

SearchSvc::SearchSvc(std::shared_ptr<WorkerChannel> sender,
                     std::vector<std::shared_ptr<Search>> initial)
    : searches(std::move(initial)), sender_(std::move(sender)) {
  for (const auto& s : searches) matches.try_emplace(s->id);
}

Result<void> SearchSvc::search(std::optional<Uuid> id, std::string name, std::string_view pattern,
                               std::optional<Rgba> color) {
  auto query = compile_search_pattern(pattern);
  if (!query) return std::unexpected(query.error());
  const Rgba c = color ? *color : remembered_color(pattern);
  auto s = std::make_shared<Search>(std::move(*query), id ? *id : random_uuid_v4(),
                                    SearchStyle{std::move(name), c, kSearchIcon});
  return add_search(std::move(s));
}

Result<void> SearchSvc::add_search(std::shared_ptr<Search> search) const {
  return sender_->send_blocking(WorkerMsg{SearchAdded{std::move(search)}});
}

void SearchSvc::remove_search(const Search& search) {
  matches.erase(search.id);
  auto it = std::find_if(searches.begin(), searches.end(),
                         [&](const auto& s) { return s->id == search.id; });
  if (it != searches.end()) {
    searches.erase(it);
    ++generation;
  }
  histograms.erase(search.id);
  ++counts_generation;
}

Result<void> SearchSvc::stop() const {
  return sender_->send_blocking(WorkerMsg{StopMsg{}});
}

}  // namespace tarnwick
