#pragma once

#include "tab_model/save_jobs.h"

namespace tarnwick {

class Toasts;

// GUI thread, each frame before the toasts: the background saves' notices
// become toasts.
void drain_save_notices(SaveJobs& jobs, Toasts& toasts);

}  // namespace tarnwick
