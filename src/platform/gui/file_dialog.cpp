#include "platform/gui/file_dialog.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Separates the paths of an open dialog: a line end, which file names hardly hold.
constexpr char kZenitySeparator[] = "\n";

class ZenityRequest : public FileDialogRequest {
 public:
  explicit ZenityRequest(SpawnedProgram program, bool several = false)
      : program_(program), several_(several) {}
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
      } else if (several_) {
        answer.kind = FileDialogAnswer::Kind::Chosen;
        std::string_view rest = output_;
        while (!rest.empty()) {
          const auto end = rest.find(kZenitySeparator[0]);
          if (end != 0) answer.paths.emplace_back(std::string(rest.substr(0, end)));
          if (end == std::string_view::npos) break;
          rest.remove_prefix(end + 1);
        }
        if (!answer.paths.empty()) answer.path = answer.paths.front();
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
  bool several_ = false;
  std::string output_;
  std::optional<FileDialogAnswer> answer_;
};

std::unique_ptr<FileDialogRequest> ask_with_zenity(const SaveDialogOptions& options) {
  auto program =
      spawn_program({"zenity", "--file-selection", "--save", "--confirm-overwrite",
                     "--file-filter=" + options.filter_name + " | " + options.filter_pattern},
                    true);
  if (!program) return std::make_unique<FixedRequest>(failed(program.error().message));
  return std::make_unique<ZenityRequest>(*program);
}

std::unique_ptr<FileDialogRequest> ask_open_with_zenity(const OpenDialogOptions& options) {
  std::string filter = "--file-filter=" + options.filter_name + " |";
  for (const std::string& pattern : options.filter_patterns) filter += " " + pattern;
  auto program = spawn_program(
      {"zenity", "--file-selection", "--multiple", std::string("--separator=") + kZenitySeparator,
       filter, "--file-filter=All files | *"},
      true);
  if (!program) return std::make_unique<FixedRequest>(failed(program.error().message));
  return std::make_unique<ZenityRequest>(*program, true);
}

class ZenityFileDialog : public FileDialog {
 public:
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    return ask_with_zenity(options);
  }
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) override {
    return ask_open_with_zenity(options);
  }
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

void on_gtk_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* slot = static_cast<GtkAnswerSlot*>(data);
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      answer.paths.emplace_back(static_cast<const char*>(item->data));
      g_free(item->data);
    }
    g_slist_free(names);
    if (!answer.paths.empty()) {
      answer.kind = FileDialogAnswer::Kind::Chosen;
      answer.path = answer.paths.front();
    }
  }
  slot->answer = answer;
}

void iterate_glib() {
  // Bounded, so a busy GLib source cannot hold up the frame.
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

class GtkRequest : public FileDialogRequest {
 public:
  explicit GtkRequest(const OpenDialogOptions& options) {
    dialog_ = gtk_file_chooser_native_new("Open log files", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                          "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog_);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    GtkFileFilter* logs = gtk_file_filter_new();
    gtk_file_filter_set_name(logs, options.filter_name.c_str());
    for (const std::string& pattern : options.filter_patterns)
      gtk_file_filter_add_pattern(logs, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, logs);  // takes the floating reference
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All files");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_gtk_open_response), &slot_);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
    iterate_glib();
  }
  explicit GtkRequest(const SaveDialogOptions& options) {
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
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    if (!gtk_ready()) return ask_with_zenity(options);
    return std::make_unique<GtkRequest>(options);
  }
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) override {
    if (!gtk_ready()) return ask_open_with_zenity(options);
    return std::make_unique<GtkRequest>(options);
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

std::unique_ptr<FileDialogRequest> FixedFileDialog::ask_open_paths(const OpenDialogOptions&) {
  ++open_requests_;
  return std::make_unique<FixedRequest>(answer_);
}

std::unique_ptr<FileDialog> make_native_file_dialog() {
  return std::make_unique<NativeFileDialog>();
}

std::unique_ptr<FileDialog> make_zenity_file_dialog() {
  return std::make_unique<ZenityFileDialog>();
}

}  // namespace tarnwick
