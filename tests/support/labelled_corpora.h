#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A log line and the template it was made from: lines of one label belong
// in one pattern, lines of two labels in two.
struct LabelledLine {
  std::string text;
  std::string label;
};

// A named set of templates: each is a text with {slots} that generated
// values fill (see labelled_corpora.cpp for the slots).
struct TemplateSet {
  std::string name;
  std::vector<std::string> templates;
};

// Over fifty templates of services, with numbers, ids, paths, hosts, user
// names and error texts of several words, key=value and JSON lines.
const TemplateSet& service_templates();
// Templates in the style of the sixteen systems of the Loghub benchmark
// (HDFS, Hadoop, Spark, Zookeeper, BGL, HPC, Thunderbird, Windows, Linux,
// Android, HealthApp, Apache, Proxifier, OpenSSH, OpenStack, Mac), one set
// each, written after the look of their lines.
const std::vector<TemplateSet>& loghub_style_templates();

// `count` lines of `set`, templates drawn with skewed frequencies (a few
// common, many rare, every one at least a few times), values at random.
std::vector<LabelledLine> generate_corpus(const TemplateSet& set, std::size_t count,
                                          std::uint64_t seed);

// Share of lines whose predicted group holds exactly the lines of their
// label (the grouping accuracy of log-parsing benchmarks). `groups[i]` is
// the predicted group of lines[i].
double grouping_accuracy(const std::vector<LabelledLine>& lines,
                         const std::vector<std::uint32_t>& groups);

// The labels whose lines were grouped wrong, with how many, worst first
// (for a failing test's message).
std::string grouping_errors(const std::vector<LabelledLine>& lines,
                            const std::vector<std::uint32_t>& groups, std::size_t most = 10);

}  // namespace tarnwick::testing
