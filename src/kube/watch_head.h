#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

enum class WatchEventType : std::uint8_t { Added, Modified, Deleted, Bookmark, Error };

// What a watch itself needs of one line of a watch answer, whatever the kind
// of object.
struct WatchHead {
  WatchEventType type = WatchEventType::Error;
  std::string resource_version;  // of the object (Bookmark: the only field)
  long error_code = 0;           // Error: the Status's code (410: the version expired)
  std::string error_message;     // Error, bounded
};

}  // namespace tarnwick
