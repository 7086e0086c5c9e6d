/*
 * Lets the user pick a path to save to or files to open, without blocking the caller: each ask
 * returns a request whose poll() gives nothing until an answer is there. Two backends do the work,
 * GTK loaded at run time and a zenity child process, and the native dialog falls back to zenity
 * when GTK or its display cannot be used. A backend that cannot start still yields a request, one
 * already holding a failed answer, so callers handle errors in a single place. GTK requests
 * advance only while GLib's context is iterated, which poll() does, so a caller has to keep
 * polling while a dialog is open.
 */
#include "platform/gui/file_dialog.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/diagnostic_log.h"
#include "platform/spawn.h"

namespace tarnwick {

namespace {

constexpr const char* kFileDialogLog = "tarnwick::file_dialog";

// A request that is answered from the start. Every poll returns a copy of the same answer, so it
// stands in both for a preset answer and for a zenity that could not be started.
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

// Owns a running zenity: its output pipe and the duty to reap it. `answer_` doubles as the mark
// that waitpid has finished with the child, so once it is set the pid must not be signalled or
// waited for again, as the system may have given it to another process.
class ZenityRequest : public FileDialogRequest {
 public:
  explicit ZenityRequest(SpawnedProgram program, bool several = false)
      : program_(program), several_(several) {}
  ~ZenityRequest() override {
    // Closed whether or not an answer came; poll() leaves the descriptor open.
    if (program_.stdout_fd >= 0) ::close(program_.stdout_fd);
    // Dropping an unanswered request closes the dialog. The wait after the signal reaps the child,
    // which would otherwise stay a zombie, and it blocks until zenity has gone.
    if (program_.pid > 0 && !answer_) {
      ::kill(program_.pid, SIGTERM);
      int status = 0;
      // A signal arriving in this process can interrupt the wait, which then has to be started
      // again.
      while (::waitpid(program_.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::optional<FileDialogAnswer> poll() override {
    // Later polls repeat the stored answer; a second waitpid on a reaped child would fail and turn
    // a good answer into an error.
    if (answer_) return answer_;
    // Reading while zenity still runs keeps the pipe from filling up, which would stop the child
    // in its write before it could exit.
    drain_output();
    int status = 0;
    const pid_t done = ::waitpid(program_.pid, &status, WNOHANG);
    if (done == 0) return std::nullopt;
    // Zenity may have written its paths between the first read and its exit. After the exit
    // nothing more comes, so this read picks up what is left.
    drain_output();
    FileDialogAnswer answer;
    if (done < 0) {
      answer = failed(std::string("zenity: ") + std::strerror(errno));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // Drops the line end that follows the last path. Only the end is trimmed, so line ends
      // between several paths stay for the split below.
      while (!output_.empty() && (output_.back() == '\n' || output_.back() == '\r'))
        output_.pop_back();
      // A successful exit without a path counts as a cancel, so a chosen answer from here has a
      // non-empty path.
      if (output_.empty()) {
        answer.kind = FileDialogAnswer::Kind::Cancelled;
      } else if (several_) {
        answer.kind = FileDialogAnswer::Kind::Chosen;
        std::string_view rest = output_;
        // Example: "/a\n/b" finds the separator at 2, stores "/a" and drops 3 characters; "/b"
        // then has no separator, so substr takes all of it and the loop ends. An `end` of 0 is an
        // empty line and is skipped.
        while (!rest.empty()) {
          const auto end = rest.find(kZenitySeparator[0]);
          if (end != 0) answer.paths.emplace_back(std::string(rest.substr(0, end)));
          if (end == std::string_view::npos) break;
          rest.remove_prefix(end + 1);
        }
        // `path` repeats the first choice for callers that want one file. A save answer fills
        // `path` alone and leaves `paths` empty.
        if (!answer.paths.empty()) answer.path = answer.paths.front();
      } else {
        answer.kind = FileDialogAnswer::Kind::Chosen;
        answer.path = output_;
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      answer.kind = FileDialogAnswer::Kind::Cancelled;
    } else {
      // This is the raw wait status, not the exit code: on Linux an exit code of 5 shows as 1280
      // (5 * 256), and death by SIGTERM as 15.
      answer = failed("zenity ended with status " + std::to_string(status));
    }
    answer_ = answer;
    return answer_;
  }

 private:
  // Reads until end of file, an error such as EAGAIN, or the size limit. On a descriptor without
  // O_NONBLOCK the read would wait for the child and hold up poll(), so it needs one that has it.
  void drain_output() {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(program_.stdout_fd, buf, sizeof buf);
      // The size is tested before the append, so the text can pass 64 KiB by at most one buffer:
      // 65535 + 4096 = 69631 bytes.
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

// Builds the save command; the filter argument has the form "name | pattern". A parent of 0 means
// no window, and --attach is then left out.
std::unique_ptr<FileDialogRequest> ask_with_zenity(const SaveDialogOptions& options,
                                                   std::uint64_t parent) {
  std::vector<std::string> argv{
      "zenity", "--file-selection", "--save", "--confirm-overwrite",
      "--file-filter=" + options.filter_name + " | " + options.filter_pattern};
  if (parent != 0) argv.push_back("--attach=" + std::to_string(parent));
  auto program = spawn_program(argv, true);
  if (!program) return std::make_unique<FixedRequest>(failed(program.error().message));
  // From here on the request closes the descriptor and reaps the child.
  return std::make_unique<ZenityRequest>(*program);
}

std::unique_ptr<FileDialogRequest> ask_open_with_zenity(const OpenDialogOptions& options,
                                                        std::uint64_t parent) {
  std::string filter = "--file-filter=" + options.filter_name + " |";
  // Patterns are joined by spaces behind the bar: the name "Logs" with *.log and *.txt gives
  // "--file-filter=Logs | *.log *.txt".
  for (const std::string& pattern : options.filter_patterns) filter += " " + pattern;
  std::vector<std::string> argv{"zenity",     "--file-selection",
                                "--multiple", std::string("--separator=") + kZenitySeparator,
                                filter,       "--file-filter=All files | *"};
  if (parent != 0) argv.push_back("--attach=" + std::to_string(parent));
  auto program = spawn_program(argv, true);
  if (!program) return std::make_unique<FixedRequest>(failed(program.error().message));
  // `true` makes poll() split the output, matching --multiple and --separator above; the two must
  // change together.
  return std::make_unique<ZenityRequest>(*program, true);
}

class ZenityFileDialog : public FileDialog {
 public:
  explicit ZenityFileDialog(std::uint64_t parent) : parent_(parent) {}
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    return ask_with_zenity(options, parent_);
  }
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) override {
    return ask_open_with_zenity(options, parent_);
  }

 private:
  std::uint64_t parent_;
};

// ---- GTK ----

// GTK is opened with the first dialog rather than linked: linked, its seventy
// libraries would be loaded and set up at every start of the program. The
// functions used, looked up once; GObject's and GDK's come with GTK's library.
struct GtkApi {
  decltype(&::gtk_disable_setlocale) disable_setlocale;
  decltype(&::gtk_init_check) init_check;
  decltype(&::gtk_file_chooser_native_new) file_chooser_native_new;
  decltype(&::gtk_file_chooser_set_do_overwrite_confirmation) set_do_overwrite_confirmation;
  decltype(&::gtk_file_chooser_add_filter) add_filter;
  decltype(&::gtk_file_chooser_get_filename) get_filename;
  decltype(&::gtk_file_chooser_get_filenames) get_filenames;
  decltype(&::gtk_file_chooser_set_select_multiple) set_select_multiple;
  decltype(&::gtk_file_filter_new) file_filter_new;
  decltype(&::gtk_file_filter_set_name) file_filter_set_name;
  decltype(&::gtk_file_filter_add_pattern) file_filter_add_pattern;
  decltype(&::gtk_native_dialog_set_modal) native_dialog_set_modal;
  decltype(&::gtk_native_dialog_show) native_dialog_show;
  decltype(&::gtk_native_dialog_destroy) native_dialog_destroy;
  decltype(&::gtk_window_list_toplevels) window_list_toplevels;
  decltype(&::gtk_widget_realize) widget_realize;
  decltype(&::gtk_widget_get_window) widget_get_window;
  decltype(&::gtk_file_chooser_dialog_get_type) file_chooser_dialog_get_type;
  decltype(&::gdk_display_get_default) display_get_default;
  decltype(&::gdk_window_set_transient_for) window_set_transient_for;
#ifdef GDK_WINDOWING_X11
  decltype(&::gdk_x11_window_foreign_new_for_display) x11_window_foreign_new_for_display;
  decltype(&::gdk_x11_display_get_type) x11_display_get_type;
#endif
  decltype(&::g_signal_connect_data) signal_connect_data;
  decltype(&::g_signal_handlers_disconnect_matched) signal_handlers_disconnect_matched;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_free) free;
  decltype(&::g_list_free) list_free;
  decltype(&::g_slist_free) slist_free;
  decltype(&::g_main_context_iteration) main_context_iteration;
  decltype(&::g_type_check_instance_is_a) type_check_instance_is_a;

  // Takes the place of GObject's type check macros, which call library functions by name and would
  // need linking. A null instance is of no type. For the same reason the casts in this code are
  // plain reinterpret_casts.
  bool is_a(const void* instance, GType type) const {
    return instance &&
           type_check_instance_is_a(static_cast<GTypeInstance*>(const_cast<void*>(instance)), type);
  }
};

// Null when GTK's library is not there or lacks a function.
const GtkApi* gtk_api() {
  // The static runs the lookup once, and its result stays, failure included: a missing library is
  // not tried again. The pointer handed out is valid until the program ends, so requests may keep
  // a reference to it.
  static const std::optional<GtkApi> api = []() -> std::optional<GtkApi> {
    // RTLD_NOW makes unresolved symbols fail here, where zenity can still take over, rather than
    // at some later call.
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      LOG_WARN(kFileDialogLog, "GTK cannot be opened ({}); using zenity", ::dlerror());
      return std::nullopt;
    }
    bool complete = true;
    // Takes the wanted pointer type from the field it fills. A miss does not stop the search, so
    // the log names every missing function.
    auto find = [&](auto& fn, const char* name) {
      // dlsym on this handle also searches the libraries GTK depends on, which is how the g_ and
      // gdk_ names are found.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (!fn) {
        LOG_WARN(kFileDialogLog, "GTK lacks {}; using zenity", name);
        complete = false;
      }
    };
    GtkApi a{};
    find(a.disable_setlocale, "gtk_disable_setlocale");
    find(a.init_check, "gtk_init_check");
    find(a.file_chooser_native_new, "gtk_file_chooser_native_new");
    find(a.set_do_overwrite_confirmation, "gtk_file_chooser_set_do_overwrite_confirmation");
    find(a.add_filter, "gtk_file_chooser_add_filter");
    find(a.get_filename, "gtk_file_chooser_get_filename");
    find(a.get_filenames, "gtk_file_chooser_get_filenames");
    find(a.set_select_multiple, "gtk_file_chooser_set_select_multiple");
    find(a.file_filter_new, "gtk_file_filter_new");
    find(a.file_filter_set_name, "gtk_file_filter_set_name");
    find(a.file_filter_add_pattern, "gtk_file_filter_add_pattern");
    find(a.native_dialog_set_modal, "gtk_native_dialog_set_modal");
    find(a.native_dialog_show, "gtk_native_dialog_show");
    find(a.native_dialog_destroy, "gtk_native_dialog_destroy");
    find(a.window_list_toplevels, "gtk_window_list_toplevels");
    find(a.widget_realize, "gtk_widget_realize");
    find(a.widget_get_window, "gtk_widget_get_window");
    find(a.file_chooser_dialog_get_type, "gtk_file_chooser_dialog_get_type");
    find(a.display_get_default, "gdk_display_get_default");
    find(a.window_set_transient_for, "gdk_window_set_transient_for");
#ifdef GDK_WINDOWING_X11
    // A GTK library built without X11 lacks these two, which counts as incomplete and leads to
    // zenity.
    find(a.x11_window_foreign_new_for_display, "gdk_x11_window_foreign_new_for_display");
    find(a.x11_display_get_type, "gdk_x11_display_get_type");
#endif
    find(a.signal_connect_data, "g_signal_connect_data");
    find(a.signal_handlers_disconnect_matched, "g_signal_handlers_disconnect_matched");
    find(a.object_unref, "g_object_unref");
    find(a.free, "g_free");
    find(a.list_free, "g_list_free");
    find(a.slist_free, "g_slist_free");
    find(a.main_context_iteration, "g_main_context_iteration");
    find(a.type_check_instance_is_a, "g_type_check_instance_is_a");
    // GTK cannot be unloaded; the library stays.
    if (!complete) return std::nullopt;
    return a;
  }();
  return api ? &*api : nullptr;
}

// Shared with the "response" handler, which may run in any poll of GLib's context.
struct GtkAnswerSlot {
  std::optional<FileDialogAnswer> answer;
};

// Runs inside GLib's iteration and leaves the result in the slot, where the next poll() finds it.
// Any response but accept, or an accept without a file name, stores a default-constructed answer;
// the slot is filled either way, which ends the request.
void on_gtk_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Not null here: the handler is connected by a GtkRequest, which is made only after the lookup
  // succeeded.
  const GtkApi& gtk = *gtk_api();
  auto* slot = static_cast<GtkAnswerSlot*>(data);
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk.get_filename(reinterpret_cast<GtkFileChooser*>(dialog))) {
      answer.kind = FileDialogAnswer::Kind::Chosen;
      answer.path = name;
      gtk.free(name);
    }
  }
  slot->answer = answer;
}

void on_gtk_open_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  const GtkApi& gtk = *gtk_api();
  auto* slot = static_cast<GtkAnswerSlot*>(data);
  FileDialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Both the list and its strings belong to the caller, so each name is freed after copying and
    // the list itself after the loop.
    GSList* names = gtk.get_filenames(reinterpret_cast<GtkFileChooser*>(dialog));
    for (GSList* item = names; item; item = item->next) {
      answer.paths.emplace_back(static_cast<const char*>(item->data));
      gtk.free(item->data);
    }
    gtk.slist_free(names);
    if (!answer.paths.empty()) {
      answer.kind = FileDialogAnswer::Kind::Chosen;
      answer.path = answer.paths.front();
    }
  }
  slot->answer = answer;
}

// FALSE means do not wait: the loop ends as soon as GLib has nothing ready to run, and after 64
// rounds at the latest.
void iterate_glib(const GtkApi& gtk) {
  // Bounded, so a busy GLib source cannot hold up the frame.
  for (int i = 0; i < 64 && gtk.main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Frees the list but not the windows, which remain GTK's. The pointers hold no reference and may
// go stale once GLib runs again.
std::vector<GtkWindow*> toplevel_windows(const GtkApi& gtk) {
  std::vector<GtkWindow*> out;
  GList* toplevels = gtk.window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) out.push_back(static_cast<GtkWindow*>(it->data));
  gtk.list_free(toplevels);
  return out;
}

// Keeps the chooser GTK made for a native dialog above the window `parent`
// (an X11 id of another toolkit's window). Without a portal
// GtkFileChooserNative shows a GtkFileChooserDialog of its own, a toplevel not
// in `before`; with one there is no such window here and nothing to do.
void keep_above(const GtkApi& gtk, std::uint64_t parent, const std::vector<GtkWindow*>& before) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk.display_get_default();
  // A null display or one that is not X11, such as Wayland, has no use for an X11 window id.
  if (parent == 0 || !gtk.is_a(display, gtk.x11_display_get_type())) return;
  for (GtkWindow* window : toplevel_windows(gtk)) {
    if (!gtk.is_a(window, gtk.file_chooser_dialog_get_type())) continue;
    // `before` may hold windows that are gone by now; its pointers are compared and not followed.
    if (std::find(before.begin(), before.end(), window) != before.end()) continue;
    auto* widget = reinterpret_cast<GtkWidget*>(window);
    // A widget has no GdkWindow until it is realized, and the next call would return null.
    gtk.widget_realize(widget);
    GdkWindow* own = gtk.widget_get_window(widget);
    // Wraps the other toolkit's window for GDK. The result is null when that window no longer
    // exists; otherwise it is a new reference, released below.
    GdkWindow* main = gtk.x11_window_foreign_new_for_display(display, static_cast<Window>(parent));
    if (own && main) {
      gtk.window_set_transient_for(own, main);
      LOG_DEBUG(kFileDialogLog, "The file dialog stays above window {:#x}", parent);
    }
    if (main) gtk.object_unref(main);
  }
#else
  (void)gtk;
  (void)parent;
  (void)before;
#endif
}

// One GTK dialog from show to close. GTK holds the address of `slot_` as handler data, so the
// object must not move while the dialog lives; callers hold it through a unique_ptr.
class GtkRequest : public FileDialogRequest {
 public:
  GtkRequest(const GtkApi& gtk, const SaveDialogOptions& options, std::uint64_t parent)
      : gtk_(gtk) {
    // The fallback chooser is made with the native dialog.
    const std::vector<GtkWindow*> before = toplevel_windows(gtk_);
    // The parent argument is null because the main window is no GtkWindow; keep_above ties the two
    // together by X11 id instead.
    dialog_ = gtk_.file_chooser_native_new("Save log", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                           "_Save", "_Cancel");
    auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog_);
    gtk_.set_do_overwrite_confirmation(chooser, TRUE);
    GtkFileFilter* filter = gtk_.file_filter_new();
    gtk_.file_filter_set_name(filter, options.filter_name.c_str());
    gtk_.file_filter_add_pattern(filter, options.filter_pattern.c_str());
    gtk_.add_filter(chooser, filter);  // takes the floating reference
    show(reinterpret_cast<GCallback>(on_gtk_response), parent, before);
  }
  GtkRequest(const GtkApi& gtk, const OpenDialogOptions& options, std::uint64_t parent)
      : gtk_(gtk) {
    // Has to be taken before the dialog is created, or the fallback chooser would be in the list
    // and keep_above would skip it.
    const std::vector<GtkWindow*> before = toplevel_windows(gtk_);
    dialog_ = gtk_.file_chooser_native_new("Open log files", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                           "_Open", "_Cancel");
    auto* chooser = reinterpret_cast<GtkFileChooser*>(dialog_);
    gtk_.set_select_multiple(chooser, TRUE);
    GtkFileFilter* logs = gtk_.file_filter_new();
    gtk_.file_filter_set_name(logs, options.filter_name.c_str());
    // A file passes the filter when it matches one of the patterns.
    for (const std::string& pattern : options.filter_patterns)
      gtk_.file_filter_add_pattern(logs, pattern.c_str());
    gtk_.add_filter(chooser, logs);  // takes the floating reference
    GtkFileFilter* all = gtk_.file_filter_new();
    gtk_.file_filter_set_name(all, "All files");
    gtk_.file_filter_add_pattern(all, "*");
    gtk_.add_filter(chooser, all);
    show(reinterpret_cast<GCallback>(on_gtk_open_response), parent, before);
  }
  ~GtkRequest() override {
    // Matched by data, so this removes whichever of the two response handlers was connected. It
    // comes first because GLib may go on running after this object is gone, and a late response
    // would write into a dead slot.
    gtk_.signal_handlers_disconnect_matched(dialog_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                            &slot_);
    // Closes a dialog that is still waiting for the user. This does not give up the reference from
    // the constructor, which the next line releases.
    if (!slot_.answer) gtk_.native_dialog_destroy(native());
    gtk_.object_unref(dialog_);
    // No further poll of this request will run GLib, so the work left by the closing is given its
    // turn here.
    iterate_glib(gtk_);
  }

  std::optional<FileDialogAnswer> poll() override {
    iterate_glib(gtk_);
    return slot_.answer;
  }

 private:
  GtkNativeDialog* native() { return reinterpret_cast<GtkNativeDialog*>(dialog_); }
  // The handler is connected before the dialog is shown so that no response can be missed.
  // keep_above follows the show, and the last iteration starts the drawing without waiting for the
  // first poll.
  void show(GCallback on_response, std::uint64_t parent, const std::vector<GtkWindow*>& before) {
    gtk_.signal_connect_data(dialog_, "response", on_response, &slot_, nullptr, GConnectFlags{});
    gtk_.native_dialog_set_modal(native(), TRUE);
    gtk_.native_dialog_show(native());
    keep_above(gtk_, parent, before);
    iterate_glib(gtk_);
  }

  const GtkApi& gtk_;
  GtkFileChooserNative* dialog_ = nullptr;
  GtkAnswerSlot slot_;
};

// Chooses the backend at each ask, but tests GTK at the first one, so making this object loads
// nothing.
class NativeFileDialog : public FileDialog {
 public:
  explicit NativeFileDialog(std::uint64_t parent) : parent_(parent) {}
  std::unique_ptr<FileDialogRequest> ask_save_path(const SaveDialogOptions& options) override {
    const GtkApi* gtk = gtk_ready();
    if (!gtk) return ask_with_zenity(options, parent_);
    return std::make_unique<GtkRequest>(*gtk, options, parent_);
  }
  std::unique_ptr<FileDialogRequest> ask_open_paths(const OpenDialogOptions& options) override {
    const GtkApi* gtk = gtk_ready();
    if (!gtk) return ask_open_with_zenity(options, parent_);
    return std::make_unique<GtkRequest>(*gtk, options, parent_);
  }

 private:
  const GtkApi* gtk_ready() {
    if (!gtk_checked_) {
      // Set before the attempt, so a failure is kept too and later dialogs go straight to zenity.
      gtk_checked_ = true;
      if (const GtkApi* gtk = gtk_api()) {
        // GTK must not switch the process to the user's locale: number
        // formatting elsewhere relies on the C locale.
        gtk->disable_setlocale();
        // Unlike gtk_init, this returns false when no display can be opened instead of ending the
        // program. The locale call above takes effect only if it comes first.
        gtk_ok_ = gtk->init_check(nullptr, nullptr);
        if (!gtk_ok_) LOG_WARN(kFileDialogLog, "GTK cannot open the display; using zenity");
      }
    }
    return gtk_ok_ ? gtk_api() : nullptr;
  }

  std::uint64_t parent_;
  bool gtk_checked_ = false;
  bool gtk_ok_ = false;
};

}  // namespace

// Shows nothing: counts the call, keeps the options for later inspection and returns a request
// that already has the preset answer.
std::unique_ptr<FileDialogRequest> FixedFileDialog::ask_save_path(
    const SaveDialogOptions& options) {
  ++requests_;
  last_options_ = options;
  return std::make_unique<FixedRequest>(answer_);
}

// Counted apart from the save requests; the options are not kept.
std::unique_ptr<FileDialogRequest> FixedFileDialog::ask_open_paths(const OpenDialogOptions&) {
  ++open_requests_;
  return std::make_unique<FixedRequest>(answer_);
}

// The id may be 0 for no parent window, in which case the dialog is not tied to one.
std::unique_ptr<FileDialog> make_native_file_dialog(std::uint64_t parent_x11_window) {
  return std::make_unique<NativeFileDialog>(parent_x11_window);
}

std::unique_ptr<FileDialog> make_zenity_file_dialog(std::uint64_t parent_x11_window) {
  return std::make_unique<ZenityFileDialog>(parent_x11_window);
}

}  // namespace tarnwick
