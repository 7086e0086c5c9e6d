#pragma once

// Placeholder: the Kubernetes service arrives with the cluster connection work.
namespace tarnwick {

class KubeSvc {
 public:
  KubeSvc() = default;
};

}  // namespace tarnwick
