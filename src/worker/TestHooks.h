// Failures on demand, for the tests of the program's side of the converter:
// a crash, a hang, a loop that burns CPU time, memory hogs and a slow job
// that stops when cancelled.
//
// Test-only. Nothing happens unless the environment has
// TOVIRA_WORKER_TEST_HOOKS=1, and then only for a job whose first source is
// named "<hook>.test-hook.<ext>", <hook> being one of crash, hang, spin, hog,
// hog-glib or slow. Every hook first leaves a partly written temporary file
// at the destination, as an engine that dies midway would.
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"

namespace TestHooks {

// Runs the hook the job asks for, if any and if enabled: never returns for
// crash, hang, spin and hog-glib; throws std::bad_alloc for hog and
// ConvertError "Đã huỷ" for slow once cancelled. Returns at once otherwise.
void runIfAsked(const WorkerProtocol::Job& job, const CancelFlag& cancel);

}  // namespace TestHooks
