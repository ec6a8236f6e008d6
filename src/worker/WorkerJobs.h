// One job of the converter process: the engine call it names, and the
// answer line that reports how it ended.
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"
#include "WorkerReply.h"

#include <functional>

namespace WorkerJobs {

// Runs the job on the calling thread and returns its answer (Done with the
// output, or Failed). `progress` receives a video's progress reports.
// Expects the interface language and the CPU bound to be set already.
WorkerProtocol::Reply run(const WorkerProtocol::Job& job, const CancelFlag& cancel,
                          const std::function<void(double)>& progress);

}  // namespace WorkerJobs
