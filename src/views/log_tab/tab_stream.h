#pragma once

#include <memory>

#include "files/file_stream.h"
#include "kube/log_stream.h"
#include "logs/log_data.h"
#include "logs/search_svc.h"

namespace tarnwick {

// What a log tab reads, whatever feeds it: the line store, the search service
// and how far its sources have got. Dropping it stops the source.
class TabStream {
 public:
  TabStream() = default;
  // Implicit: a tab takes either kind of source as it is started.
  TabStream(LogStreamData&& pods);
  TabStream(FileStreamData&& files);
  TabStream(TabStream&&) noexcept = default;
  TabStream& operator=(TabStream&&) noexcept = default;
  TabStream(const TabStream&) = delete;
  TabStream& operator=(const TabStream&) = delete;

  std::shared_ptr<LogStore> log_data;
  SharedSearchSvc search_svc;
  // The containers of a Kubernetes stream; absent for files.
  std::shared_ptr<StreamLoadStatus> load_status;
  // New pods of the loaded pods' controllers; absent for files.
  std::shared_ptr<WorkloadFollow> workload;
  // The files of a file stream; absent for pods.
  std::shared_ptr<FileStreamStatus> file_status;

 private:
  std::shared_ptr<void> source_;  // the stream's own handle
};

}  // namespace tarnwick
