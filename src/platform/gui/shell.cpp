#include "platform/gui/shell.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GL/glx.h>
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "backends/imgui_impl_glfw.h"
#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "platform/diagnostic_log.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/escape_close.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gl_surface.h"
#include "platform/gui/shell_input.h"
#include "platform/process_limits.h"
#include "platform/storage.h"

namespace tarnwick {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Frames drawn after any event, so hover states and layouts settle.
constexpr int kSettleFrames = 3;

// Repaint requests from any thread.
struct RepaintState {
  std::atomic<bool> requested{false};
  std::mutex mu;
  std::optional<SteadyClock::time_point> deadline;  // guarded by mu

  void request_after(std::chrono::milliseconds delay) {
    const auto when = SteadyClock::now() + delay;
    std::lock_guard lock(mu);
    if (!deadline || when < *deadline) deadline = when;
  }

  // Takes a due deadline; returns the next one otherwise.
  bool take_due(SteadyClock::time_point now, std::optional<SteadyClock::time_point>& next) {
    std::lock_guard lock(mu);
    if (deadline && *deadline <= now) {
      deadline.reset();
      return true;
    }
    next = deadline;
    return false;
  }
};

struct WindowInput {
  KeyInputQueue keys;
  bool activity = false;                       // some input arrived since the last look
  std::vector<std::filesystem::path> dropped;  // files dropped since the last frame
};

WindowInput& window_input(GLFWwindow* window) {
  return *static_cast<WindowInput*>(glfwGetWindowUserPointer(window));
}

// Exit requests from other threads. glfwPostEmptyEvent may be called only
// between glfwInit and glfwTerminate: `glfw_live` says when, under `mu`.
struct ExitRequest {
  std::atomic<bool> requested{false};
  std::mutex mu;
  bool glfw_live = false;

  void set_glfw_live(bool live) {
    std::lock_guard lock(mu);
    glfw_live = live;
  }
};

ExitRequest& exit_request() {
  static ExitRequest request;
  return request;
}

// Loads and sets up the GL driver (a software one takes a tenth of a second
// and more) while GLFW starts and the fonts are built: a GLX query on a
// connection of its own. The window's context then finds the driver loaded.
// The connection stays open until the window exists, so the driver does too.
// With one core to run on there is nothing to overlap, and the second
// connection's GLX set-up only adds to the start: no warm-up then.
class GlDriverWarmUp {
 public:
  GlDriverWarmUp() {
    if (usable_cores() < 2) return;
    // Two threads use Xlib from here on; GLFW asks for the same.
    if (!XInitThreads()) return;
    thread_ = std::thread([this] {
      name_current_thread("gl warm-up");
      display_ = XOpenDisplay(nullptr);
      if (!display_) return;
      int error_base = 0;
      int event_base = 0;
      if (glXQueryExtension(display_, &error_base, &event_base))
        (void)glXQueryExtensionsString(display_, DefaultScreen(display_));
    });
  }
  // After the window's context exists.
  void finish() {
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(std::exchange(display_, nullptr));
  }
  ~GlDriverWarmUp() { finish(); }

 private:
  std::thread thread_;
  Display* display_ = nullptr;
};

}  // namespace

void save_and_flush(ShellApp& app, Storage* storage) {
  if (!storage) return;
  app.save(*storage);
  auto flushed = storage->flush();
  if (!flushed) {
    LOG_ERROR("tarnwick", "Failed to write the storage file: {}", flushed.error().message);
  }
  app.saved(flushed);
}

void request_native_shell_exit() {
  ExitRequest& request = exit_request();
  request.requested = true;
  std::lock_guard lock(request.mu);
  if (request.glfw_live) glfwPostEmptyEvent();
}

Result<void> run_native_shell(const WindowOptions& options, std::unique_ptr<Storage> storage,
                              const AppFactory& factory) {
  glfwSetErrorCallback([](int code, const char* description) {
    LOG_DEBUG("tarnwick::shell", "GLFW error {:#x}: {}", code, description ? description : "");
  });
  const auto shell_started = SteadyClock::now();
  GlDriverWarmUp warm_up;
  if (!glfwInit()) return make_error("Failed to initialise GLFW: " + glfw_error_text());
  exit_request().set_glfw_live(true);

  // The fonts are built while the window and its GL context are made (the
  // longest steps of the start); the window's scale is that of its monitor.
  float monitor_scale = 1.0f;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor())
    glfwGetMonitorContentScale(monitor, &monitor_scale, nullptr);
  prebuild_fonts(monitor_scale);

  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  // The interface is drawn in 2D only: no depth or stencil buffer to make.
  glfwWindowHint(GLFW_DEPTH_BITS, 0);
  glfwWindowHint(GLFW_STENCIL_BITS, 0);
  std::string window_error;
  std::unique_ptr<GlSurface> surface =
      open_gl_window(options.width, options.height, options.title, window_error);
  if (!surface) {
    std::string text = "Failed to create the window: " + window_error;
    exit_request().set_glfw_live(false);
    glfwTerminate();
    return make_error(std::move(text));
  }
  GLFWwindow* window = surface->window();
  const auto window_made = SteadyClock::now();
  warm_up.finish();
  LOG_DEBUG("tarnwick::shell", "The window draws through {}", surface->description());
  if (!options.icon_rgba.empty()) {
    GLFWimage icon{options.icon_width, options.icon_height,
                   const_cast<unsigned char*>(options.icon_rgba.data())};
    glfwSetWindowIcon(window, 1, &icon);
  }
  // A display server without a GPU sets up a window's first image slowly (it
  // maps and faults in megabytes of shared memory), and the first swap waits
  // for it. A black image, swapped on a thread of its own, has that done while
  // this thread builds the interface; the window is black until drawn anyway.
  std::jthread first_image([&surface] {
    surface->make_current();
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    surface->swap_buffers();
    surface->release_current();
  });

  IMGUI_CHECKVERSION();
  ImGui::CreateContext(prebuilt_atlas());
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the toolkit's own widget memory is not kept between runs
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  install_escape_close();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  // Copies are served by a clipboard owner of our own, which hands a large
  // text out in pieces; GLFW's clipboard answers with one request, which the
  // X server refuses for a large text by ending the program. GLFW still reads
  // what another program holds.
  std::shared_ptr<Clipboard> clipboard = open_x11_clipboard([window] {
    const char* text = glfwGetClipboardString(window);
    return std::string(text ? text : "");
  });
  if (!clipboard) {
    LOG_WARN("tarnwick::shell", "No X clipboard of our own: copies are limited to {} MB",
             kMaxSingleRequestClipboardBytes >> 20);
    clipboard = make_glfw_clipboard(window);
  }
  route_imgui_clipboard(*clipboard);
  // Our callbacks stand in front of the toolkit's: keys and characters go
  // through a queue, so short presses survive slow frames, and every input
  // event buys the settle frames, also one picked up while frames were running.
  WindowInput input;
  glfwSetWindowUserPointer(window, &input);
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    window_input(w).activity = true;
    window_input(w).keys.push_key(key, scancode, action, mods);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int code_point) {
    window_input(w).activity = true;
    window_input(w).keys.push_char(code_point);
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    window_input(w).activity = true;
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    window_input(w).activity = true;
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
  });
  glfwSetCursorPosCallback(window,
                           [](GLFWwindow* w, double, double) { window_input(w).activity = true; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    window_input(w).activity = true;
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
  });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    window_input(w).activity = true;
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
  });
  glfwSetFramebufferSizeCallback(window,
                                 [](GLFWwindow* w, int, int) { window_input(w).activity = true; });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    window_input(w).activity = true;
    for (int i = 0; i < count; ++i) window_input(w).dropped.emplace_back(paths[i]);
  });

  RepaintState repaint;
  float content_scale_x = 1.0f;
  float content_scale_y = 1.0f;
  glfwGetWindowContentScale(window, &content_scale_x, &content_scale_y);

  ShellServices services;
  services.storage = storage.get();
  services.native_pixels_per_point = content_scale_x;
  services.x11_window = static_cast<std::uint64_t>(glfwGetX11Window(window));
  services.clipboard = clipboard;
  services.request_repaint = [&repaint] {
    repaint.requested = true;
    glfwPostEmptyEvent();
  };
  services.request_repaint_after = [&repaint](std::chrono::milliseconds delay) {
    repaint.request_after(delay);
  };

  std::unique_ptr<ShellApp> app = factory(services);
  first_image.join();
  surface->make_current();
  surface->set_swap_interval(1);
  ImGui_ImplOpenGL3_Init("#version 130");

  auto next_save = SteadyClock::now() + kAutoSaveInterval;
  int frames_left = kSettleFrames;
  bool first_frame_shown = false;
  while (!glfwWindowShouldClose(window) && !exit_request().requested) {
    const auto now = SteadyClock::now();
    std::optional<SteadyClock::time_point> next_deadline;
    const bool timed_repaint = repaint.take_due(now, next_deadline);
    if (frames_left > 0 || timed_repaint || repaint.requested.exchange(false)) {
      glfwPollEvents();
    } else {
      auto wake = next_save;
      if (next_deadline) wake = std::min(wake, *next_deadline);
      const double timeout =
          std::max(0.0, std::chrono::duration<double>(wake - SteadyClock::now()).count());
      glfwWaitEventsTimeout(timeout);
      // Woken by input, a window event, a posted repaint or a deadline. A
      // repaint asked for by data (a collector batch) or a deadline draws one
      // frame; the settle frames are for input, which the callbacks flag.
      const bool posted = repaint.requested.exchange(false);
      std::optional<SteadyClock::time_point> later;
      const bool timed = repaint.take_due(SteadyClock::now(), later);
      frames_left = posted || timed ? 1 : kSettleFrames;
    }
    if (std::exchange(input.activity, false)) frames_left = kSettleFrames;
    if (glfwWindowShouldClose(window) || exit_request().requested) break;

    if (SteadyClock::now() >= next_save) {
      save_and_flush(*app, storage.get());
      next_save = SteadyClock::now() + kAutoSaveInterval;
    }

    int fb_w = 0;
    int fb_h = 0;
    glfwGetFramebufferSize(window, &fb_w, &fb_h);
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) || fb_w == 0 || fb_h == 0) {
      frames_left = 0;
      continue;
    }

    if (app->before_frame()) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    const bool input_waiting = input.keys.deliver([window](const KeyInputQueue::Event& event) {
      if (event.kind == KeyInputQueue::Event::Kind::Key) {
        ImGui_ImplGlfw_KeyCallback(window, event.key, event.scancode, event.action, event.mods);
      } else {
        ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned int>(event.key));
      }
    });
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (!input.dropped.empty()) app->files_dropped(std::exchange(input.dropped, {}));
    FrameControl frame;
    app->update(frame);
    ImGui::Render();

    glViewport(0, 0, fb_w, fb_h);
    const ImVec4 clear = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    surface->swap_buffers();
    if (!first_frame_shown) {
      first_frame_shown = true;
      using std::chrono::milliseconds;
      LOG_INFO("tarnwick::shell", "First frame after {} ms (the window after {} ms)",
               std::chrono::duration_cast<milliseconds>(SteadyClock::now() - shell_started).count(),
               std::chrono::duration_cast<milliseconds>(window_made - shell_started).count());
    }

    if (frame.close_requested()) {
      LOG_DEBUG("tarnwick::shell", "Closing the window as the application asked");
      glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
    if (frames_left > 0) --frames_left;
    if (input_waiting) frames_left = std::max(frames_left, 1);
    // Keep drawing while a button is held (drags, resizes).
    if (ImGui::IsAnyMouseDown()) frames_left = std::max(frames_left, 1);
  }

  if (exit_request().requested) {
    LOG_INFO("tarnwick::shell", "Closing the window on a termination request");
  }
  save_and_flush(*app, storage.get());
  app.reset();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  services.clipboard.reset();
  clipboard.reset();
  surface.reset();
  exit_request().set_glfw_live(false);
  glfwTerminate();
  return {};
}

}  // namespace tarnwick
