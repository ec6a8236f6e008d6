// One job of the converter process: the engine call it names, and the
// answer line that reports how it ended.
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"

#include <QJsonObject>

#include <functional>

namespace WorkerJobs {

// Runs the job on the calling thread and returns its answer ("ok" with the
// output, or the failure). `progress` receives a video's progress reports.
// Expects the interface language and the CPU bound to be set already.
QJsonObject run(const WorkerProtocol::Job& job, const CancelFlag& cancel,
                const std::function<void(double)>& progress);

}  // namespace WorkerJobs
