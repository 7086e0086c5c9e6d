#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <stb_image.h>

#include "app/viewer_app.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/embedded_assets.h"
#include "platform/gui/shell.h"
#include "platform/paths.h"
#include "platform/process_limits.h"
#include "platform/storage.h"

namespace tarnwick {
namespace {

Result<WindowOptions> window_options() {
  WindowOptions options;
  options.title = "Tarnwick";
  options.width = 1600;
  options.height = 800;
  const auto png = assets::icon_png();
  int w = 0;
  int h = 0;
  int channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (!pixels) return make_error(std::string("Failed to load app icon: ") + stbi_failure_reason());
  options.icon_rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  options.icon_width = w;
  options.icon_height = h;
  stbi_image_free(pixels);
  return options;
}

// The shell's key-value storage lives in the data directory; without one the
// program runs with defaults and saves nowhere.
std::unique_ptr<Storage> open_storage() {
  auto dir = project_data_dir();
  if (!dir) {
    LOG_ERROR("tarnwick", "Failed to open the settings storage: {}", dir.error().message);
    return nullptr;
  }
  return std::make_unique<FileStorage>(*dir);
}

// False when the window could not be shown or its loop failed.
bool run() {
  auto options = window_options();
  if (!options) {
    LOG_ERROR("tarnwick", "{}", options.error().message);
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return false;
  }
  auto result = run_native_shell(*options, open_storage(), [](ShellServices& services) {
    return std::make_unique<ViewerApp>(services);
  });
  if (!result) {
    LOG_ERROR("tarnwick", "Failed to run: {}", result.error().message);
    // Whoever started us (a terminal, a script) must see why no window came.
    std::fprintf(stderr, "Failed to run: %s\n", result.error().message.c_str());
    return false;
  }
  return true;
}

}  // namespace
}  // namespace tarnwick

int main() {
  tarnwick::raise_descriptor_limit();
  // Writes to a closed socket report an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  tarnwick::name_current_thread("main");
  std::optional<tarnwick::LogGuard> log_guard = tarnwick::start_diagnostic_log();
  const bool ran = tarnwick::run();
  log_guard.reset();
  return ran ? 0 : 1;
}
