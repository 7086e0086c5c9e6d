/*
 * Summarises a stream of numbers in bounded memory. Count, min and max are updated as numbers
 * arrive, while the median and 95th percentile are worked out on request from raw values or from
 * bucket counts. add() keeps raw values until there are more than kExactNumbers, then to_buckets()
 * converts them and the sample stays bucketed; merge() can cause the same switch. summary() turns
 * each quantile into a rank, then selects from a copy of the raw values or walks the buckets.
 */
#include "fields/number_sample.h"

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Ratio between neighbouring bucket bounds, 1.01 / 0.99 or about 1.0202. Bucket i covers
// magnitudes above kGamma^(i-1) up to kGamma^i.
constexpr double kGamma = (1 + NumberSample::kRelativeError) / (1 - NumberSample::kRelativeError);
// Magnitudes below this count as zero.
constexpr double kSmallest = 1e-12;

int bucket_of(double magnitude) {
  return static_cast<int>(std::ceil(std::log(magnitude) / std::log(kGamma)));
}
// The value a bucket stands for: within kRelativeError of all it holds.
double value_of(int index) {
  // This is 0.99 times the bucket's upper bound and 1.01 times its lower one. Magnitude 100 falls
  // in bucket 231, which reads back as about 100.5.
  return 2 * std::pow(kGamma, index) / (kGamma + 1);
}

// 1-based rank of the q-th quantile among n numbers.
std::uint64_t rank_of(double q, std::uint64_t n) {
  // Five numbers give a median rank of ceil(2.5) = 3.
  return std::max<std::uint64_t>(1,
                                 static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(n))));
}

}  // namespace

void NumberSample::Buckets::add(int index, std::uint64_t n) {
  if (counts.empty()) {
    offset = index;
    counts.push_back(n);
    return;
  }
  if (index < offset) {
    const auto grow = static_cast<std::size_t>(offset - index);
    if (counts.size() + grow > kMaxBuckets) {
      // The smallest magnitudes share the lowest bucket kept.
      counts.front() += n;
      return;
    }
    counts.insert(counts.begin(), grow, 0);
    offset = index;
  } else if (static_cast<std::size_t>(index - offset) >= counts.size()) {
    counts.resize(static_cast<std::size_t>(index - offset) + 1, 0);
    if (counts.size() > kMaxBuckets) {
      // Fold the lowest into the lowest bucket kept.
      const std::size_t extra = counts.size() - kMaxBuckets;
      std::uint64_t folded = 0;
      // Bucket `extra` is summed too because it survives as the new front. With 2050 buckets,
      // extra is 2: counts 0 to 2 are summed, two are erased, and offset rises by 2 so the other
      // counts keep their indices.
      for (std::size_t i = 0; i <= extra; ++i) folded += counts[i];
      counts.erase(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(extra));
      counts.front() = folded;
      offset += static_cast<int>(extra);
    }
  }
  counts[static_cast<std::size_t>(index - offset)] += n;
}

void NumberSample::add_to_buckets(double value, std::uint64_t n) {
  const double magnitude = std::fabs(value);
  if (magnitude < kSmallest)
    zeros_ += n;
  else
    (value > 0 ? positive_ : negative_).add(bucket_of(magnitude), n);
}

void NumberSample::to_buckets() {
  bucketed_ = true;
  for (double v : exact_) add_to_buckets(v, 1);
  // Swapping with an empty vector frees the storage, which clear() would keep.
  std::vector<double>().swap(exact_);
}

void NumberSample::add(double value) {
  if (!std::isfinite(value)) return;
  // The initial 0 in min_ and max_ is no data, so the first number must replace it; the test has
  // to come before ++count_.
  min_ = count_ == 0 ? value : std::min(min_, value);
  max_ = count_ == 0 ? value : std::max(max_, value);
  ++count_;
  if (bucketed_) {
    add_to_buckets(value, 1);
    return;
  }
  exact_.push_back(value);
  if (exact_.size() > kExactNumbers) to_buckets();
}

void NumberSample::merge(const NumberSample& other) {
  if (other.count_ == 0) return;
  min_ = count_ == 0 ? other.min_ : std::min(min_, other.min_);
  max_ = count_ == 0 ? other.max_ : std::max(max_, other.max_);
  count_ += other.count_;
  if (!bucketed_ && !other.bucketed_ && exact_.size() + other.exact_.size() <= kExactNumbers) {
    exact_.insert(exact_.end(), other.exact_.begin(), other.exact_.end());
    return;
  }
  if (!bucketed_) to_buckets();
  // The other sample holds raw values or buckets, not both, so the loops over the form it does not
  // use do nothing.
  for (double v : other.exact_) add_to_buckets(v, 1);
  for (std::size_t i = 0; i < other.positive_.counts.size(); ++i)
    if (other.positive_.counts[i])
      positive_.add(other.positive_.offset + static_cast<int>(i), other.positive_.counts[i]);
  for (std::size_t i = 0; i < other.negative_.counts.size(); ++i)
    if (other.negative_.counts[i])
      negative_.add(other.negative_.offset + static_cast<int>(i), other.negative_.counts[i]);
  zeros_ += other.zeros_;
}

double NumberSample::quantile_of_buckets(std::uint64_t rank) const {
  std::uint64_t seen = 0;
  // Ascending: the largest negative magnitudes first, then zero, then positives.
  for (std::size_t k = negative_.counts.size(); k-- > 0;) {
    seen += negative_.counts[k];
    if (seen >= rank) return -value_of(negative_.offset + static_cast<int>(k));
  }
  seen += zeros_;
  if (seen >= rank) return 0;
  for (std::size_t k = 0; k < positive_.counts.size(); ++k) {
    seen += positive_.counts[k];
    if (seen >= rank) return value_of(positive_.offset + static_cast<int>(k));
  }
  return max_;
}

std::optional<NumberSummary> NumberSample::summary() const {
  if (count_ == 0) return std::nullopt;
  NumberSummary out;
  out.count = count_;
  out.min = min_;
  out.max = max_;
  out.exact = !bucketed_;
  const std::uint64_t median_rank = rank_of(0.5, count_);
  const std::uint64_t p95_rank = rank_of(0.95, count_);
  if (!bucketed_) {
    // nth_element reorders its range, so it works on a copy. The second call can start from the
    // order the first one left.
    std::vector<double> sorted = exact_;
    auto nth = [&](std::uint64_t rank) {
      auto it = sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1);
      std::nth_element(sorted.begin(), it, sorted.end());
      return *it;
    };
    out.median = nth(median_rank);
    out.p95 = nth(p95_rank);
  } else {
    // A bucket's value can lie outside the numbers seen: if all are 1, bucket 0 reads as 0.99 and
    // the clamp restores 1.
    out.median = std::clamp(quantile_of_buckets(median_rank), min_, max_);
    out.p95 = std::clamp(quantile_of_buckets(p95_rank), min_, max_);
  }
  return out;
}

}  // namespace tarnwick
