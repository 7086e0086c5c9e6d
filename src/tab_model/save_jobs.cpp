/*
 * Counts running saves through tickets, polls pending ones and passes notices between threads
 * under one mutex. A job runs as long as its Ticket lives; the last release lowers the count and
 * wakes finish_or_stop().
 */
#include "tab_model/save_jobs.h"

#include <utility>

namespace tarnwick {

SaveJobs::Ticket::Ticket(std::shared_ptr<SaveJobs> jobs) : jobs_(std::move(jobs)) {
  std::lock_guard lock(jobs_->mu_);
  ++jobs_->running_;
}

SaveJobs::Ticket::~Ticket() {
  {
    std::lock_guard lock(jobs_->mu_);
    --jobs_->running_;
  }
  // The ticket's shared pointer keeps the condition variable alive through this call.
  jobs_->idle_.notify_all();
}

std::shared_ptr<SaveJobs::Ticket> SaveJobs::begin_job() {
  return std::make_shared<Ticket>(shared_from_this());
}

void SaveJobs::add_pending(std::shared_ptr<PendingSave> save) {
  // A save whose first poll returns true is done and never enters the list.
  if (!save->poll(*this)) pending_.push_back(std::move(save));
}

void SaveJobs::poll_pending() {
  // A poll may start a save; it never adds a dialog, so the list stays put.
  std::erase_if(pending_,
                [this](const std::shared_ptr<PendingSave>& save) { return save->poll(*this); });
}

void SaveJobs::post(SaveNotice notice) {
  std::lock_guard lock(mu_);
  notices_.push_back(std::move(notice));
}

std::vector<SaveNotice> SaveJobs::take_notices() {
  std::lock_guard lock(mu_);
  return std::exchange(notices_, {});
}

std::size_t SaveJobs::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

bool SaveJobs::wait_idle(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout) {
  // Waiting releases the mutex, which tickets need to count down.
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

std::size_t SaveJobs::finish_or_stop(std::chrono::milliseconds grace,
                                     std::chrono::milliseconds cleanup) {
  std::unique_lock lock(mu_);
  if (wait_idle(lock, grace)) return 0;
  stopping_ = true;
  // Stopped jobs get a second wait; the result counts those still running after it.
  wait_idle(lock, cleanup);
  return running_;
}

}  // namespace tarnwick
