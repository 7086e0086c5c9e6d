#include "ui/save_toasts.h"

#include <utility>

#include "platform/gui/toasts.h"

namespace tarnwick {

namespace {
// An error the user must act on stays longer than the default toast.
constexpr std::chrono::milliseconds kErrorToastTime{10000};
}  // namespace

void drain_save_notices(SaveJobs& jobs, Toasts& toasts) {
  for (SaveNotice& notice : jobs.take_notices()) {
    switch (notice.kind) {
      case SaveNotice::Kind::Progress: {
        ToastOptions options;
        options.progress = std::move(notice.progress);
        toasts.info(std::move(notice.text), options);
        break;
      }
      case SaveNotice::Kind::Saved:
        toasts.info(std::move(notice.text));
        break;
      case SaveNotice::Kind::Failed:
        toasts.error(std::move(notice.text), ToastOptions{kErrorToastTime, true, nullptr});
        break;
    }
  }
}

}  // namespace tarnwick
