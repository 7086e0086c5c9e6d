#pragma once

#include <memory>
#include <string>

struct GLFWwindow;

namespace tarnwick {

// The window's GL 3.0 context and its swaps.
//
// GLFW picks a framebuffer configuration by asking the driver for a dozen
// attributes of every configuration there is, each a call through the GLX
// dispatch (a software driver has hundreds): tens of milliseconds of the
// start. `open_gl_window` makes the window without a context instead and asks
// GLX itself for a configuration of the window's visual. Where that fails
// (no such configuration, no context), it makes the window the GLFW way.
class GlSurface {
 public:
  virtual ~GlSurface() = default;
  virtual GLFWwindow* window() const = 0;
  // On the calling thread; a context is current on one thread at a time.
  virtual void make_current() = 0;
  virtual void release_current() = 0;
  virtual void set_swap_interval(int interval) = 0;
  virtual void swap_buffers() = 0;
  // Which way the context was made, for the diagnostic log.
  virtual std::string description() const = 0;
};

// The last GLFW error's text and code.
std::string glfw_error_text();

// Null with the reason in `error` when no window could be made. Call after
// glfwInit, with the GL hints for the GLFW way set.
std::unique_ptr<GlSurface> open_gl_window(int width, int height, const std::string& title,
                                          std::string& error);

}  // namespace tarnwick
