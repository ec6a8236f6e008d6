// The converter's side of one job: the engine call it names, made on the
// engines of this build, and the reply that reports how it ended (the
// program's side is EngineJobs::asJobs; the thread it runs on is
// JobRunner's).
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"
#include "WorkerReply.h"

#include <functional>

namespace JobAnswer {

// Runs the job on the calling thread and returns its answer (Done with the
// output, or Failed). `progress` receives a video's progress reports.
// Expects the interface language and the job's descriptors to be set
// already.
WorkerProtocol::Reply run(const WorkerProtocol::Job& job, const CancelFlag& cancel,
                          const std::function<void(double)>& progress);

}  // namespace JobAnswer
