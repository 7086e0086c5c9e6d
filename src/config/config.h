#pragma once

// Placeholder: the persisted configuration arrives with the configuration work.
namespace tarnwick {

struct AppConfig {};

}  // namespace tarnwick
