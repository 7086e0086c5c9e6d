// The X11 CLIPBOARD selection, owned by a window of a connection of our own
// and served on a thread of its own (ICCCM 2.6 and 2.7).
//
// GLFW answers a paste with one ChangeProperty request whatever the text's
// size; above the server's request size the server answers BadLength, and
// Xlib's default error handler ends the program. Here a text larger than one
// request goes in pieces, as the ICCCM's INCR protocol has it: the property
// first holds type INCR, and each time the requestor deletes it the next piece
// is written, the last one empty. XCB reports errors as events, so a requestor
// that goes away mid-paste ends its transfer, never the program.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/diagnostic_log.h"
#include "platform/gui/clipboard.h"
#include "platform/process_limits.h"

namespace tarnwick {

namespace {

constexpr const char* kClipboardLog = "tarnwick::clipboard";
// A requestor that asks for no next piece within this long has gone.
constexpr auto kTransferIdle = std::chrono::seconds(60);
// Pieces are at most this large, and at most the server's request size.
constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 20;

using SteadyClock = std::chrono::steady_clock;

// The predefined atoms, typed.
constexpr xcb_atom_t kNone = XCB_ATOM_NONE;
constexpr xcb_atom_t kString = XCB_ATOM_STRING;
constexpr xcb_atom_t kAtom = XCB_ATOM_ATOM;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t intern(xcb_connection_t* conn, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : kNone;
}

// A paste being answered in pieces.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const std::string> text;
  std::size_t sent = 0;
  SteadyClock::time_point last_step;
};

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(xcb_connection_t* conn, xcb_window_t window, int wake_fd,
               std::function<std::string()> read_other)
      : conn_(conn), window_(window), wake_fd_(wake_fd), read_other_(std::move(read_other)) {
    clipboard_ = intern(conn_, "CLIPBOARD");
    targets_ = intern(conn_, "TARGETS");
    utf8_ = intern(conn_, "UTF8_STRING");
    text_atom_ = intern(conn_, "TEXT");
    mime_utf8_ = intern(conn_, "text/plain;charset=utf-8");
    mime_plain_ = intern(conn_, "text/plain");
    incr_ = intern(conn_, "INCR");
    // In 4-byte units; asking also enables BIG-REQUESTS where the server has it.
    const std::size_t request_bytes = std::size_t{xcb_get_maximum_request_length(conn_)} * 4;
    // Room for the request's own fields.
    piece_bytes_ = std::min(kMaxPieceBytes, request_bytes - 64);
    thread_ = std::thread([this] {
      name_current_thread("clipboard");
      serve();
    });
  }

  ~X11Clipboard() override {
    stop_ = true;
    wake();
    thread_.join();
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
    ::close(wake_fd_);
  }

  std::size_t max_bytes() const override { return kMaxClipboardBytes; }

  Result<void> set_text(std::string text) override {
    if (text.size() > max_bytes())
      return make_error(fmt::format("the clipboard takes at most {} MB", max_bytes() >> 20));
    if (xcb_connection_has_error(conn_))
      return make_error("the connection to the X server is lost");
    auto shared = std::make_shared<const std::string>(std::move(text));
    {
      // Set first: a request may come the moment the selection is ours.
      std::lock_guard lock(mu_);
      text_ = shared;
    }
    xcb_set_selection_owner(conn_, window_, clipboard_, XCB_CURRENT_TIME);
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
    // Events read while waiting for the reply are queued for the thread.
    wake();
    if (!owner || owner->owner != window_) {
      std::lock_guard lock(mu_);
      if (text_ == shared) text_.reset();
      return make_error(owner ? "another program keeps the clipboard"
                              : "the X server did not answer");
    }
    return {};
  }

  std::string text() override {
    {
      std::lock_guard lock(mu_);
      if (text_) return *text_;
    }
    return read_other_ ? read_other_() : std::string();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void serve() {
    pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
        handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(conn_)) {
        LOG_ERROR(kClipboardLog, "Lost the connection to the X server: copies are not served");
        return;
      }
      drop_idle_transfers();
      xcb_flush(conn_);
      int timeout_ms = -1;
      if (!transfers_.empty()) timeout_ms = 1000;
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, timeout_ms) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
  }

  void handle(xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case 0: {
        // A requestor's window gone while it was served, most likely.
        const auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
        LOG_DEBUG(kClipboardLog, "X error {} on {:#x} (request {})", error->error_code,
                  error->resource_id, error->major_code);
        end_transfers_of(error->resource_id);
        break;
      }
      case XCB_SELECTION_REQUEST:
        answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      case XCB_SELECTION_CLEAR:
        lost(*reinterpret_cast<xcb_selection_clear_event_t*>(event));
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto& notify = *reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify.state == XCB_PROPERTY_DELETE) step(notify.window, notify.atom);
        break;
      }
      case XCB_DESTROY_NOTIFY:
        end_transfers_of(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        break;
      default:
        break;
    }
  }

  // Another program took the clipboard, unless the clear is older than our
  // latest ownership.
  void lost(const xcb_selection_clear_event_t& clear) {
    if (clear.selection != clipboard_) return;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
    if (owner && owner->owner == window_) return;
    std::lock_guard lock(mu_);
    text_.reset();
  }

  bool is_text_target(xcb_atom_t target) const {
    return target == utf8_ || target == kString || target == text_atom_ || target == mime_utf8_ ||
           target == mime_plain_;
  }

  void notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
  }

  void answer(const xcb_selection_request_event_t& request) {
    // Clients of before the ICCCM name no property: the target stands for it.
    const xcb_atom_t property = request.property == kNone ? request.target : request.property;
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard lock(mu_);
      text = text_;
    }
    if (request.selection != clipboard_ || request.owner != window_ || !text) {
      notify(request, kNone);
      return;
    }
    if (request.target == targets_) {
      const xcb_atom_t targets[] = {targets_, utf8_, kString, text_atom_, mime_utf8_, mime_plain_};
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, kAtom, 32,
                          std::size(targets), targets);
      notify(request, property);
      return;
    }
    if (!is_text_target(request.target)) {
      notify(request, kNone);
      return;
    }
    const xcb_atom_t type = request.target == kString ? kString : utf8_;
    if (text->size() <= piece_bytes_) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                          static_cast<std::uint32_t>(text->size()), text->data());
      notify(request, property);
      return;
    }
    // In pieces: the requestor's deletions of the property are watched
    // before it is told, so that none is missed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, request.requestor, XCB_CW_EVENT_MASK, &mask);
    // A lower bound of the size, as the protocol asks.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text->size(), UINT32_MAX));
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1,
                        &size);
    notify(request, property);
    std::erase_if(transfers_, [&](const Transfer& t) {
      return t.requestor == request.requestor && t.property == property;
    });
    transfers_.push_back(
        Transfer{request.requestor, property, type, std::move(text), 0, SteadyClock::now()});
    LOG_DEBUG(kClipboardLog, "Pasting {} bytes to window {:#x} in pieces of {}",
              transfers_.back().text->size(), request.requestor, piece_bytes_);
  }

  // The requestor took the last piece: the next one, or the empty one that ends it.
  void step(xcb_window_t window, xcb_atom_t property) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == window && t.property == property;
    });
    if (it == transfers_.end()) return;
    const std::size_t left = it->text->size() - it->sent;
    const std::size_t piece = std::min(left, piece_bytes_);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, property, it->type, 8,
                        static_cast<std::uint32_t>(piece), it->text->data() + it->sent);
    it->sent += piece;
    it->last_step = SteadyClock::now();
    if (piece == 0) {
      transfers_.erase(it);
      stop_watching(window);
    }
  }

  void stop_watching(xcb_window_t window) {
    const bool more = std::any_of(transfers_.begin(), transfers_.end(),
                                  [&](const Transfer& t) { return t.requestor == window; });
    if (more) return;
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(conn_, window, XCB_CW_EVENT_MASK, &none);
  }

  void end_transfers_of(xcb_window_t window) {
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == window; });
  }

  void drop_idle_transfers() {
    const auto now = SteadyClock::now();
    std::vector<xcb_window_t> idle;
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (now - t.last_step < kTransferIdle) return false;
      idle.push_back(t.requestor);
      return true;
    });
    for (xcb_window_t window : idle) {
      LOG_WARN(kClipboardLog, "Window {:#x} stopped taking a paste; it was dropped", window);
      stop_watching(window);
    }
  }

  xcb_connection_t* conn_;
  xcb_window_t window_;
  int wake_fd_;
  std::function<std::string()> read_other_;
  xcb_atom_t clipboard_ = kNone;
  xcb_atom_t targets_ = kNone;
  xcb_atom_t utf8_ = kNone;
  xcb_atom_t text_atom_ = kNone;
  xcb_atom_t mime_utf8_ = kNone;
  xcb_atom_t mime_plain_ = kNone;
  xcb_atom_t incr_ = kNone;
  std::size_t piece_bytes_ = 0;

  std::mutex mu_;
  // What we hold, while the clipboard is ours; guarded by mu_.
  std::shared_ptr<const std::string> text_;

  std::atomic<bool> stop_{false};
  // The thread's own.
  std::vector<Transfer> transfers_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Clipboard> open_x11_clipboard(std::function<std::string()> read_other) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int k = 0; k < screen_number && screens.rem > 0; ++k) xcb_screen_next(&screens);
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (screens.rem == 0 || wake_fd < 0) {
    if (wake_fd >= 0) ::close(wake_fd);
    xcb_disconnect(conn);
    return nullptr;
  }
  // Never mapped: it only owns the selection.
  const xcb_window_t window = xcb_generate_id(conn);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_flush(conn);
  return std::make_unique<X11Clipboard>(conn, window, wake_fd, std::move(read_other));
}

}  // namespace tarnwick
