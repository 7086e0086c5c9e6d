/*
 * Opens a hidden window without a context and tries to give it a GL 3.0 context through GLX; if a
 * step of that fails, the window is destroyed and a second one is made with GLFW's own context.
 * Either way the caller gets a GlSurface, which owns the window from then on. The reason GLX gave
 * nothing travels along as text and ends in the fallback's description, or in the error when the
 * second window fails too. X errors during context creation are caught by a temporary handler that
 * records them in a variable shared by the whole process.
 */
#include "platform/gui/gl_surface.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GL/glx.h>
#include <GLFW/glfw3native.h>
#include <fmt/format.h>

#include <cstring>
#include <string_view>
#include <utility>

namespace tarnwick {

// glfwGetError also clears the stored error, so asking twice about one failure gives the "unknown"
// text the second time.
std::string glfw_error_text() {
  const char* description = nullptr;
  const int code = glfwGetError(&description);
  if (code == GLFW_NO_ERROR) return "unknown GLFW error";
  return fmt::format("{} (GLFW error {:#x})", description ? description : "", code);
}

namespace {

// Matches whole words of a space-separated list. Looking for "GLX_EXT_swap_control" in
// "GLX_EXT_swap_control_tear" finds the text at 0, but the next character is '_', so the search
// goes on from 1 and ends with false.
bool has_extension(std::string_view list, std::string_view name) {
  for (std::size_t at = list.find(name); at != std::string_view::npos;
       at = list.find(name, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == ' ';
    const std::size_t end = at + name.size();
    if (starts && (end == list.size() || list[end] == ' ')) return true;
  }
  return false;
}

// A failed context request is an X error, which Xlib's default handler makes
// fatal: the trap records it instead while it lives.
int trapped_x_error = 0;

int record_x_error(Display*, XErrorEvent* event) {
  trapped_x_error = event->error_code;
  return 0;
}

// The handler and the recorded code belong to the whole process, so traps must not overlap: an
// inner one would reset what the outer one has recorded.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display) {
    // X errors arrive late. This round trip delivers those of earlier requests to the previous
    // handler, so they are not blamed on the trapped calls.
    XSync(display_, False);
    trapped_x_error = 0;
    previous_ = XSetErrorHandler(record_x_error);
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  ~XErrorTrap() {
    // Errors of the trapped requests must arrive before the previous handler, which may end the
    // program, is back.
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  bool failed() {
    // Waits until the server has answered all requests so far. The record is not cleared, so after
    // one error this stays true for the trap's life.
    XSync(display_, False);
    return trapped_x_error != 0;
  }

 private:
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned);
using SwapIntervalSgi = int (*)(int);

// GLX may return a non-null pointer even for a function the driver lacks, so callers check the
// extension list before they ask for one.
template <typename F>
F glx_function(const char* name) {
  return reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

// GLFW made both window and context here, so destroying the window releases both.
class GlfwContextSurface final : public GlSurface {
 public:
  GlfwContextSurface(GLFWwindow* window, std::string why_not_glx)
      : window_(window), why_not_glx_(std::move(why_not_glx)) {}
  ~GlfwContextSurface() override { glfwDestroyWindow(window_); }
  GLFWwindow* window() const override { return window_; }
  void make_current() override { glfwMakeContextCurrent(window_); }
  void release_current() override { glfwMakeContextCurrent(nullptr); }
  // Acts on the context that is current on the calling thread, so make_current() comes first.
  void set_swap_interval(int interval) override { glfwSwapInterval(interval); }
  void swap_buffers() override { glfwSwapBuffers(window_); }
  std::string description() const override {
    return "a context made by GLFW, as GLX directly gave none: " + why_not_glx_;
  }

 private:
  GLFWwindow* window_;
  std::string why_not_glx_;
};

// Owns the X window, the GLX drawable on it and the context. The constructor is private and
// create() calls it only once both GLX objects exist.
class GlxSurface final : public GlSurface {
 public:
  // Takes a window GLFW made without a context; null when GLX cannot give
  // the window a context, with the reason in `why`.
  static std::unique_ptr<GlxSurface> create(GLFWwindow* window, std::string& why) {
    Display* display = glfwGetX11Display();
    const Window native = glfwGetX11Window(window);
    const int screen = DefaultScreen(display);
    const char* extensions = glXQueryExtensionsString(display, screen);
    if (!extensions || !has_extension(extensions, "GLX_ARB_create_context")) {
      why = "GLX_ARB_create_context is missing";
      return nullptr;
    }
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, native, &attributes)) {
      why = "the window's attributes are unknown";
      return nullptr;
    }
    // A GLX drawable can only be made on a window of the same visual, so the configuration is
    // matched by visual id below.
    const VisualID visual = XVisualIDFromVisual(attributes.visual);

    // The driver sorts its answer best first; the first of the window's
    // visual wins. No depth or stencil is asked for, so the least comes first.
    const int wanted[] = {GLX_X_RENDERABLE,
                          True,
                          GLX_DRAWABLE_TYPE,
                          GLX_WINDOW_BIT,
                          GLX_RENDER_TYPE,
                          GLX_RGBA_BIT,
                          GLX_DOUBLEBUFFER,
                          True,
                          GLX_RED_SIZE,
                          8,
                          GLX_GREEN_SIZE,
                          8,
                          GLX_BLUE_SIZE,
                          8,
                          None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    GLXFBConfig config = nullptr;
    for (int i = 0; i < count && !config; ++i) {
      int id = 0;
      if (glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id) == Success &&
          static_cast<VisualID>(id) == visual)
        config = configs[i];
    }
    // Frees the array alone; the configuration handle taken from it stays usable.
    if (configs) XFree(configs);
    if (!config) {
      why = fmt::format("no double-buffered RGB configuration for visual {:#x}", visual);
      return nullptr;
    }

    const auto create_context = glx_function<CreateContextAttribs>("glXCreateContextAttribsARB");
    if (!create_context) {
      why = "glXCreateContextAttribsARB is missing";
      return nullptr;
    }
    // A minimum: the driver may answer with a later version that is compatible with 3.0.
    const int version[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 0,
                           None};
    GLXContext context = nullptr;
    GLXWindow drawable = 0;
    {
      XErrorTrap trap(display);
      context = create_context(display, config, nullptr, True, version);
      // A refused request can still leave a non-null handle on the client side. It is destroyed
      // and nulled, which also skips the drawable below.
      if (trap.failed() && context) {
        glXDestroyContext(display, std::exchange(context, nullptr));
      }
      if (context) {
        drawable = glXCreateWindow(display, config, native, nullptr);
        // The record was still clear when the context was accepted, so an error seen here comes
        // from making the drawable.
        if (trap.failed() || !drawable) {
          if (drawable) glXDestroyWindow(display, drawable);
          glXDestroyContext(display, std::exchange(context, nullptr));
        }
      }
    }
    if (!context) {
      why = fmt::format("no GL 3.0 context for visual {:#x}", visual);
      return nullptr;
    }
    return std::unique_ptr<GlxSurface>(
        new GlxSurface(window, display, drawable, context, visual, extensions));
  }

  // The order matters: the context is released first, as GLX puts off destroying a current one,
  // and the drawable goes before the window under it. Only the calling thread's context is
  // released, so another thread must call release_current() itself beforehand.
  ~GlxSurface() override {
    if (glXGetCurrentContext() == context_) glXMakeCurrent(display_, None, nullptr);
    glXDestroyWindow(display_, drawable_);
    glXDestroyContext(display_, context_);
    glfwDestroyWindow(window_);
  }
  GLFWwindow* window() const override { return window_; }
  void make_current() override { glXMakeCurrent(display_, drawable_, context_); }
  void release_current() override { glXMakeCurrent(display_, None, nullptr); }
  void swap_buffers() override { glXSwapBuffers(display_, drawable_); }
  std::string description() const override {
    return fmt::format("a GLX context for visual {:#x}", visual_);
  }

  // The extensions in the order GLFW tries them.
  void set_swap_interval(int interval) override {
    // The EXT call names its drawable, while the MESA and SGI calls act on the current context, so
    // make_current() must come first. A listed extension without its function falls through to the
    // next.
    if (has_extension(extensions_, "GLX_EXT_swap_control")) {
      if (auto swap = glx_function<SwapIntervalExt>("glXSwapIntervalEXT")) {
        swap(display_, drawable_, interval);
        return;
      }
    }
    if (has_extension(extensions_, "GLX_MESA_swap_control")) {
      if (auto swap = glx_function<SwapIntervalMesa>("glXSwapIntervalMESA")) {
        swap(static_cast<unsigned>(interval));
        return;
      }
    }
    // The SGI call rejects zero, so where only this extension exists a request to turn waiting off
    // changes nothing.
    if (interval > 0 && has_extension(extensions_, "GLX_SGI_swap_control")) {
      if (auto swap = glx_function<SwapIntervalSgi>("glXSwapIntervalSGI")) swap(interval);
    }
  }

 private:
  GlxSurface(GLFWwindow* window, Display* display, GLXWindow drawable, GLXContext context,
             VisualID visual, std::string extensions)
      : window_(window),
        display_(display),
        drawable_(drawable),
        context_(context),
        visual_(visual),
        extensions_(std::move(extensions)) {}

  GLFWwindow* window_;
  Display* display_;
  GLXWindow drawable_;
  GLXContext context_;
  VisualID visual_;
  std::string extensions_;
};

}  // namespace

std::unique_ptr<GlSurface> open_gl_window(int width, int height, const std::string& title,
                                          std::string& error) {
  // Hidden until it has a context, so a window that falls back never flashes.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* bare = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  // GLFW keeps hints between calls, so both are put back before either path goes on: the fallback
  // window needs a context and must be visible.
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
  std::string why;
  if (bare) {
    // On success the surface owns `bare`; on failure create() has left the window alone and it is
    // destroyed below.
    if (auto surface = GlxSurface::create(bare, why)) {
      glfwShowWindow(bare);
      return surface;
    }
    glfwDestroyWindow(bare);
  } else {
    // Read before the second attempt, which may store an error of its own.
    why = glfw_error_text();
  }
  // A new window is needed because GLFW cannot add a context to one made without.
  GLFWwindow* window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  if (!window) {
    error = fmt::format("{} (before that, without GLFW's context: {})", glfw_error_text(), why);
    return nullptr;
  }
  return std::make_unique<GlfwContextSurface>(window, std::move(why));
}

}  // namespace tarnwick
