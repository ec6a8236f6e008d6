// The program's side of the converter: one converter process at a time,
// each job sent to it and watched until it answers, dies, exceeds its time
// or is cancelled. See WorkerEngines.h for what the caller sees.
#pragma once

#include "Cancel.h"
#include "Engines.h"
#include "WorkerEngines.h"
#include "WorkerProcess.h"
#include "WorkerProtocol.h"
#include "WorkerReply.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class WorkerClient {
public:
    explicit WorkerClient(WorkerOptions options);
    ~WorkerClient();

    struct Answer {
        std::optional<QString> output;  // none: a compressed PDF that was not smaller
        qint64 size = -1;               // compress: the new size
        QStringList warnings;           // the engine's, already translated
        QByteArray png;                 // a thumbnail job's picture
    };

    // Runs the job in the converter; its number and language are filled in
    // here, its processor and time bounds follow from `inputBytes`. Throws
    // ConvertError with the text shown to the user.
    Answer run(WorkerProtocol::Job job, qint64 inputBytes, const CancelFlag& cancel,
               const ProgressCallback& progress);

private:
    // Sends the job with its descriptors to a running converter, starting
    // one when there is none or the one there turns out to have died while
    // idle.
    void send(const WorkerProtocol::Job& job, const std::vector<int>& fds);
    void startProcess();
    // Ends the converter between jobs when its memory passed the threshold.
    void retireIfBloated();

    WorkerOptions options_;
    std::mutex lock_;  // one job at a time
    std::unique_ptr<WorkerProcess> process_;
    qint64 nextJob_ = 1;
};
