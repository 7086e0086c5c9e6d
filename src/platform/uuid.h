#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// A random (version 4) UUID as 36 lower-case hyphenated characters.
std::string new_uuid_v4();

// The lower-case hyphenated form of a UUID written hyphenated or as 32 bare hex
// digits, in either case; nothing when the text is no UUID.
std::optional<std::string> normalize_uuid(std::string_view text);

}  // namespace tarnwick
