// What the converter does while a job's child runs (JobChild.h). It alone
// reads the program's socket: a cancel of the child's job is passed on to
// the child (SIGUSR1), and when the program goes away the child is
// cancelled and given a few seconds to remove its temporary output before
// it is killed and the converter ends. A child that dies of a signal or
// exits with a failure takes the converter down the same way, so the
// program sees exactly what it would see of a converter that died itself.
#pragma once

#include "WorkerProtocol.h"

#include <QJsonObject>

#include <sys/types.h>
#include <optional>
#include <vector>

namespace ChildWatch {

// A line of the program with the descriptors that came with it.
struct Line {
    QJsonObject message;
    std::vector<int> fds;
};

// Runs until `child`, which runs job number `job`, has ended, passing
// cancels on; then goes on as the child ended (returning only when it ended
// well). The program sends the next job as soon as it has the answer, which
// may be before the child has quite ended: that line is returned, to be run
// next.
std::optional<Line> watch(pid_t child, qint64 job, WorkerProtocol::LineChannel& lines);

}  // namespace ChildWatch
