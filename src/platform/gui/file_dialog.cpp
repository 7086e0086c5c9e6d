#include "platform/gui/file_dialog.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/diagnostic_log.h"
#include "platform/spawn.h"

namespace tarnwick {

namespace {

constexpr const char* kTarget = "tarnwick::file_dialog";

class FixedRequest : public FileDialogRequest {
 public:
  explicit FixedRequest(FileDialogAnswer answer) : answer_(std::move(answer)) {}
  std::optional<FileDialogAnswer> poll() override { return answer_; }

 private:
  FileDialogAnswer answer_;
};

FileDialogAnswer failed(std::string why) {
  FileDialogAnswer a;
  a.kind = FileDialogAnswer::Kind::Failed;
  a.error = std::move(why);
  return a;
}

// ---- zenity ----

class ZenityRequest : public FileDialogRequest {
 public:
  explicit ZenityRequest(SpawnedProgram program) : program_(program) {}
  ~ZenityRequest() override {
    if (program_.stdout_fd >= 0) ::close(program_.stdout_fd);
    if (program_.pid > 0 && !answer_) {
      ::kill(program_.pid, SIGTERM);
      int status = 0;
      while (::waitpid(program_.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::optional<FileDialogAnswer> poll() override {
    if (answer_) return answer_;
    drain_output();
    int status = 0;
    const pid_t done = ::waitpid(program_.pid, &status, WNOHANG);
    if (done == 0) return std::nullopt;
    drain_output();
    FileDialogAnswer answer;
    if (done < 0) {
      answer = failed(std::string("zenity: ") + std::strerror(errno));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      while (!output_.empty() && (output_.back() == '\n' || output_.back() == '\r'))
        output_.pop_back();
      if (output_.empty()) {
        answer.kind = FileDialogAnswer::Kind::Cancelled;
      } else {
        answer.kind = FileDialogAnswer::Kind::Chosen;
        answer.path = output_;
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      answer.kind = FileDialogAnswer::Kind::Cancelled;
    } else {
      answer = failed("zenity ended with status " + std::to_string(status));
    }
    answer_ = answer;
    return answer_;
  }

 private:
  void drain_output() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(program_.stdout_fd, buf, sizeof buf);
      if (n > 0 && output_.size() < 64 * 1024) {
        output_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  SpawnedProgram program_;
  std::string output_;
  std::optional<FileDialogAnswer> answer_;
};

std::unique_ptr<FileDialogRequest> ask_with_zenity(const SaveDialogOptions& options,
                                                   std::uint64_t parent) {
  std::vector<std::string> argv{
      "zenity", "--file-selection", "--save", "--confirm-overwrite",
      "--file-filter=" + options.filter_name + " | " + options.filter_pattern};
  if (parent != 0) argv.push_back("--attach=" + std::to_string(parent));
  auto program = spawn_program(argv, true);
  if (!program) return std::make_unique<FixedRequest>(failed(program.error().message));
  return std::make_unique<ZenityRequest>(*program);
}

class ZenityFileDialog : public FileDialog {
 public:
  explicit ZenityFileDialog(std::uint64_t parent) : parent_(parent) {}
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    return ask_with_zenity(options, parent_);
  }

 private:
  std::uint64_t parent_;
};

// ---- GTK ----

// Shared with the "response" handler, which may run in any poll of GLib's context.
struct GtkAnswerSlot {
  std::optional<FileDialogAnswer> answer;
};

void on_gtk_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* slot = static_cast<GtkAnswerSlot*>(data);
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer.kind = FileDialogAnswer::Kind::Chosen;
      answer.path = name;
      g_free(name);
    }
  }
  slot->answer = answer;
}

void iterate_glib() {
  // Bounded, so a busy GLib source cannot hold up the frame.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Keeps the chooser GTK made for a native dialog above the window `parent`
// (an X11 id of another toolkit's window). Without a portal
// GtkFileChooserNative shows a GtkFileChooserDialog of its own, a toplevel not
// in `before`; with one there is no such window here and nothing to do.
void keep_above(std::uint64_t parent, const std::vector<GtkWindow*>& before) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (parent == 0 || !display || !GDK_IS_X11_DISPLAY(display)) return;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    auto* window = GTK_WINDOW(it->data);
    if (!GTK_IS_FILE_CHOOSER_DIALOG(window)) continue;
    if (std::find(before.begin(), before.end(), window) != before.end()) continue;
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    GdkWindow* main = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(parent));
    if (own && main) {
      gdk_window_set_transient_for(own, main);
      LOG_DEBUG(kTarget, "The save dialog stays above window {:#x}", parent);
    }
    if (main) g_object_unref(main);
  }
  g_list_free(toplevels);
#else
  (void)parent;
  (void)before;
#endif
}

std::vector<GtkWindow*> toplevel_windows() {
  std::vector<GtkWindow*> out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) out.push_back(GTK_WINDOW(it->data));
  g_list_free(toplevels);
  return out;
}

class GtkRequest : public FileDialogRequest {
 public:
  GtkRequest(const SaveDialogOptions& options, std::uint64_t parent) {
    // The fallback chooser is made with the native dialog.
    const std::vector<GtkWindow*> before = toplevel_windows();
    dialog_ = gtk_file_chooser_native_new("Save log", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                          "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_name.c_str());
    gtk_file_filter_add_pattern(filter, options.filter_pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    g_signal_connect(dialog_, "response", G_CALLBACK(on_gtk_response), &slot_);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
    keep_above(parent, before);
    iterate_glib();
  }
  ~GtkRequest() override {
    g_signal_handlers_disconnect_by_data(dialog_, &slot_);
    if (!slot_.answer) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
    g_object_unref(dialog_);
    iterate_glib();
  }

  std::optional<FileDialogAnswer> poll() override {
    iterate_glib();
    return slot_.answer;
  }

 private:
  GtkFileChooserNative* dialog_ = nullptr;
  GtkAnswerSlot slot_;
};

class NativeFileDialog : public FileDialog {
 public:
  explicit NativeFileDialog(std::uint64_t parent) : parent_(parent) {}
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    if (!gtk_ready()) return ask_with_zenity(options, parent_);
    return std::make_unique<GtkRequest>(options, parent_);
  }

 private:
  bool gtk_ready() {
    if (!gtk_checked_) {
      gtk_checked_ = true;
      // GTK must not switch the process to the user's locale: number
      // formatting elsewhere relies on the C locale.
      gtk_disable_setlocale();
      gtk_ok_ = gtk_init_check(nullptr, nullptr);
      if (!gtk_ok_) LOG_WARN(kTarget, "GTK cannot open the display; using zenity");
    }
    return gtk_ok_;
  }

  std::uint64_t parent_;
  bool gtk_checked_ = false;
  bool gtk_ok_ = false;
};

}  // namespace

std::unique_ptr<FileDialogRequest> FixedFileDialog::ask_save_path(
    const SaveDialogOptions& options) {
  ++requests_;
  last_options_ = options;
  return std::make_unique<FixedRequest>(answer_);
}

std::unique_ptr<FileDialog> make_native_file_dialog(std::uint64_t parent_x11_window) {
  return std::make_unique<NativeFileDialog>(parent_x11_window);
}

std::unique_ptr<FileDialog> make_zenity_file_dialog(std::uint64_t parent_x11_window) {
  return std::make_unique<ZenityFileDialog>(parent_x11_window);
}

}  // namespace tarnwick
