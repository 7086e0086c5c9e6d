/*
 * Each constructor copies the shared handles out first and only then moves the whole stream into
 * the type-erased `source_`, which keeps it alive with the tab.
 */
#include "views/log_tab/tab_stream.h"

namespace tarnwick {

TabStream::TabStream(LogStreamData&& pods)
    : log_data(pods.log_data),
      search_svc(pods.search_svc),
      load_status(pods.load_status),
      workload(pods.workload) {
  source_ = std::make_shared<LogStreamData>(std::move(pods));
}

TabStream::TabStream(FileStreamData&& files)
    : log_data(files.log_data), search_svc(files.search_svc), file_status(files.status) {
  source_ = std::make_shared<FileStreamData>(std::move(files));
}

}  // namespace tarnwick
