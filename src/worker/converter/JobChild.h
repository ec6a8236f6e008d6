// The process forked for one job of the converter. It holds the job's
// files (its sources, and the output the program made for it) and nothing
// else of the user's: it confines itself to them
// (Landlock, WorkerLandlock.h), arms the job's CPU bound, enters the system
// call filter (WorkerSandbox.h) and only then runs the job (JobAnswer.h),
// sending its progress, temporary items and answer to the program itself.
// A cancel reaches it as SIGUSR1 from the converter (ChildWatch.h).
#pragma once

#include "WorkerProtocol.h"

#include <sys/types.h>

namespace JobChild {

// Runs `job` in this process, the child of `parent` just forked, and ends
// it; the job's descriptors are closed once the confinement holds them.
// `landlockAbi` is the kernel's Landlock ABI (0: none, the job runs
// unconfined). A child whose parent has gone already ends at once, and one
// that cannot be confined or filtered answers a failure without running
// the job.
[[noreturn]] void run(const WorkerProtocol::Job& job, pid_t parent, int landlockAbi);

}  // namespace JobChild
