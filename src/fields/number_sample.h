#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick {

// Min, median, 95th percentile and max of a field's numbers.
struct NumberSummary {
  std::uint64_t count = 0;
  double min = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
  // Median and p95 exact; otherwise each within kRelativeError of the exact
  // one (min and max are always exact).
  bool exact = true;
};

// A field's numbers in bounded memory. The first kExactNumbers are kept as
// they are, and their quantiles are exact: the nearest-rank ones, the q-th
// being the smallest value with at least q of the numbers at or below it
// (so the median of 1, 2, 3, 4 is 2). Beyond, they are counted in buckets
// whose width is a fixed share of their value (a DDSketch): a quantile is
// then within kRelativeError of the exact one, in at most 2 × kMaxBuckets
// counts, whatever the count of numbers.
class NumberSample {
 public:
  static constexpr std::size_t kExactNumbers = std::size_t{1} << 16;
  static constexpr double kRelativeError = 0.01;
  static constexpr std::size_t kMaxBuckets = 2048;

  void add(double value);
  void merge(const NumberSample& other);
  std::uint64_t count() const { return count_; }
  std::optional<NumberSummary> summary() const;

 private:
  // Counts of bucket index offset + i.
  struct Buckets {
    std::vector<std::uint64_t> counts;
    int offset = 0;
    void add(int index, std::uint64_t n);
  };
  void to_buckets();
  void add_to_buckets(double value, std::uint64_t n);
  double quantile_of_buckets(std::uint64_t rank) const;

  std::vector<double> exact_;
  bool bucketed_ = false;
  Buckets positive_;
  Buckets negative_;  // by magnitude
  std::uint64_t zeros_ = 0;
  std::uint64_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
};

}  // namespace tarnwick
