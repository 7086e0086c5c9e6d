#include <csignal>
#include <cstdio>
#include <memory>
#include <stb_image.h>

#include "app/viewer_app.h"
#include "platform/diagnostic_log.h"
#include "platform/embedded_assets.h"
#include "platform/shell.h"
#include "platform/storage.h"

namespace tarnwick {
namespace {

Result<WindowOptions> window_options() {
  WindowOptions options;
  options.title = "Tarnwick";
  options.width = 1600;
  options.height = 800;
  auto png = assets::icon_png();
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h,
                                                &channels, 4);
  if (!pixels) return make_error(std::string("Failed to load app icon") + ": " + stbi_failure_reason());
  options.icon_rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
  options.icon_width = w;
  options.icon_height = h;
  stbi_image_free(pixels);
  return options;
}

int run() {
  auto options = window_options();
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().message.c_str());
    return 1;
  }
  auto storage = std::make_unique<MemoryStorage>();
  auto result = run_native_shell(*options, std::move(storage), [](ShellServices& services) {
    return std::make_unique<ViewerApp>(services);
  });
  if (!result) LOG_ERROR("tarnwick", "Failed to run: {}", result.error().message);
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main() {
  // Writes to a closed socket report an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  return tarnwick::run();
}
