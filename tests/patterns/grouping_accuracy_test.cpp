#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "patterns/pattern_miner.h"
#include "support/demo_scenario.h"
#include "support/labelled_corpora.h"

namespace tarnwick {
namespace {

using testing::LabelledLine;

// Every line's pattern once all are mined: patterns merge as lines come.
std::vector<std::uint32_t> mine(const std::vector<LabelledLine>& lines) {
  PatternMiner miner;
  std::vector<ClusterId> clusters;
  clusters.reserve(lines.size());
  for (const LabelledLine& line : lines) clusters.push_back(miner.add(line.text));
  std::vector<std::uint32_t> groups;
  groups.reserve(lines.size());
  for (const ClusterId c : clusters) groups.push_back(miner.pattern_of(c));
  return groups;
}

double accuracy_of(const std::vector<LabelledLine>& lines) {
  return testing::grouping_accuracy(lines, mine(lines));
}

// Where a corpus stays below the common floor, and why: pairs of templates
// that no comparison of tokens tells apart.
const std::map<std::string, double>& floors() {
  static const std::map<std::string, double> below{
      // "(user) CMD (command of several words)": two varying stretches
      // around one word.
      {"Thunderbird", 0.94},
      // "... open through proxy host:port HTTPS" and "... SOCKS5": templates
      // that differ in their last word only look like one.
      {"Proxifier", 0.45},
  };
  return below;
}

struct Corpus {
  std::string name;
  std::vector<LabelledLine> lines;
};
void PrintTo(const Corpus& c, std::ostream* out) {
  *out << c.name << " (" << c.lines.size() << " lines)";
}

std::vector<Corpus> corpora() {
  std::vector<Corpus> out;
  out.push_back({"services", testing::generate_corpus(testing::service_templates(), 20000, 7)});
  // What the demo cluster serves, at a fixed time.
  const auto demo = testing::demo_scenario(testing::SysTime(std::chrono::seconds(1'767'000'000)));
  out.push_back({"demo", testing::demo_labelled_history(demo)});
  for (const auto& set : testing::loghub_style_templates())
    out.push_back({set.name, testing::generate_corpus(set, 2000, 11)});
  return out;
}

class GroupingAccuracy : public ::testing::TestWithParam<Corpus> {};

TEST_P(GroupingAccuracy, AtLeastItsFloor) {
  const Corpus& c = GetParam();
  const auto groups = mine(c.lines);
  const double accuracy = testing::grouping_accuracy(c.lines, groups);
  const auto below = floors().find(c.name);
  const double floor = below == floors().end() ? 0.95 : below->second;
  RecordProperty("accuracy", std::to_string(accuracy));
  EXPECT_GE(accuracy, floor) << testing::grouping_errors(c.lines, groups);
}

INSTANTIATE_TEST_SUITE_P(Corpora, GroupingAccuracy, ::testing::ValuesIn(corpora()),
                         [](const auto& info) { return info.param.name; });

// The sixteen systems' styles together, each corpus weighing the same.
TEST(GroupingAccuracy, SystemStylesOnAverage) {
  double sum = 0;
  for (const auto& set : testing::loghub_style_templates())
    sum += accuracy_of(testing::generate_corpus(set, 2000, 23));
  EXPECT_GE(sum / static_cast<double>(testing::loghub_style_templates().size()), 0.95);
}

// Another draw of the services corpus: the floor holds for more than one.
TEST(GroupingAccuracy, ServicesOfOtherSeeds) {
  for (const std::uint64_t seed : {1, 2, 3})
    EXPECT_GE(accuracy_of(testing::generate_corpus(testing::service_templates(), 20000, seed)),
              0.95)
        << "seed " << seed;
}

}  // namespace
}  // namespace tarnwick
