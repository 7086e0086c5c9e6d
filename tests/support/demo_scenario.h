#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/kube_scenario.h"

namespace tarnwick::testing {

// What tarnwick-demo-cluster serves: its namespaces, pods and two hours of
// history up to `now`, and the template of each line written by hand there
// (the others come from the line generators).
struct DemoScenario {
  Scenario scenario;
  std::map<std::string, std::string> hand_labels;
};
DemoScenario demo_scenario(SysTime now = std::chrono::system_clock::now());

// Every line of the scenario's container logs (previous instances too) with
// its template, in time order as a tab of all its pods would hold them.
// Generated lines are made again with their labels, and must come out
// exactly as stored: std::logic_error when one does not.
std::vector<LabelledLine> demo_labelled_history(const DemoScenario& demo);

}  // namespace tarnwick::testing
