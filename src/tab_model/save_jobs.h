#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/progress.h"

namespace tarnwick {

// What a background save tells the window.
struct SaveNotice {
  enum class Kind { Progress, Saved, Failed };
  Kind kind = Kind::Saved;
  std::string text;
  std::shared_ptr<WorkProgress> progress;  // Progress only
};

class SaveJobs;

// A save whose dialog is open. The application services it every frame,
// whatever tab is shown and also after its tab closed.
class PendingSave {
 public:
  virtual ~PendingSave() = default;
  // GUI thread: polls the dialog and acts on the answer; true once the save
  // waits no more.
  virtual bool poll(SaveJobs& jobs) = 0;
};

// Background saves outlive the tab that started them: their dialogs, their
// notices and their bookkeeping live here, in the application context.
// Thread-safe, except for the dialogs (GUI thread).
class SaveJobs : public std::enable_shared_from_this<SaveJobs> {
 public:
  // One running save. It ends when the last copy of its ticket is dropped.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<SaveJobs> jobs);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Set at exit once the grace time is over: the save gives up and cleans up.
    bool stop_requested() const { return jobs_->stopping_.load(); }
    SaveJobs& jobs() const { return *jobs_; }

   private:
    std::shared_ptr<SaveJobs> jobs_;
  };

  // Counts a save as running until the ticket is dropped. Call on an object
  // held by shared_ptr; the ticket keeps it alive.
  std::shared_ptr<Ticket> begin_job();

  // GUI thread: a save waiting for its dialog, polled once now and then at
  // every poll_pending() until it is done.
  void add_pending(std::shared_ptr<PendingSave> save);
  // GUI thread, every frame.
  void poll_pending();
  // GUI thread, at exit: closes the dialogs still open.
  void drop_pending() { pending_.clear(); }
  std::size_t pending() const { return pending_.size(); }

  void post(SaveNotice notice);
  // GUI thread, each frame before the toasts (drain_save_notices).
  std::vector<SaveNotice> take_notices();

  std::size_t running() const;
  // At exit: lets running saves finish for `grace`, then asks the rest to stop
  // and waits up to `cleanup` for them to remove their temporary files.
  // Returns how many are still running.
  std::size_t finish_or_stop(std::chrono::milliseconds grace, std::chrono::milliseconds cleanup);

  static constexpr std::chrono::milliseconds kExitGrace{2000};
  static constexpr std::chrono::milliseconds kExitCleanup{500};

 private:
  bool wait_idle(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);

  mutable std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;          // guarded by mu_
  std::vector<SaveNotice> notices_;  // guarded by mu_
  std::atomic<bool> stopping_{false};
  std::vector<std::shared_ptr<PendingSave>> pending_;  // GUI thread
};

}  // namespace tarnwick
