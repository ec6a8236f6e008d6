// The batch runner's five engine calls as converter jobs, both ways: the
// program packs each call into a job (workerEngines), the converter unpacks
// the job into the same call on the engines of this build (JobAnswer). Each
// call's arguments become a job's fields here and nowhere else.
#pragma once

#include "Engines.h"
#include "WorkerProtocol.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace EngineJobs {

// What a job gives back: the output, the new size for a compress, and the
// engine's warnings. No output when a compressed PDF was not smaller.
struct Result {
    std::optional<QUrl> output;
    qint64 size = -1;
    QStringList warnings = {};
};

// Carries out a job whose operation, inputs, destination and options are
// set; throws as the engine calls do.
using Runner =
    std::function<Result(const WorkerProtocol::Job&, const CancelFlag&, const ProgressCallback&)>;

// The engine calls, each made into a job and handed to `run`.
Engines asJobs(Runner run);

// Makes the call that `job` describes on `engines`.
Result call(const Engines& engines, const WorkerProtocol::Job& job, const CancelFlag& cancel,
            const ProgressCallback& progress);

}  // namespace EngineJobs
