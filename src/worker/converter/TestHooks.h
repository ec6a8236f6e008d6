// Failures on demand, for the tests of the program's side of the converter:
// a crash, a hang, a loop that burns CPU time, memory hogs, a slow job that
// stops when cancelled, and attempts to leave the converter's confinement.
//
// Test-only: compiled into the converter only when the build has
// TOVIRA_TEST_HOOKS (test builds; never Release builds or the package).
// Even there nothing happens unless the environment has
// TOVIRA_WORKER_TEST_HOOKS=1, and then only for a job whose first source is
// named "<hook>.test-hook.<ext>", <hook> being one of crash, hang, spin, hog,
// hog-glib, slow (names its thread "tovira-held" and waits for a cancel), network (makes a TCP
// socket), program (starts /bin/true) or files (reads "secret.txt" beside the source and lists
// $HOME), unwritten (answers that the output is done without writing a byte; see
// claimsDoneUnwritten),
// source-name (opens the job's own source by its name; when that is refused
// the job goes on and converts), destination (lists, reads, changes,
// removes and makes files in the destination folder and the source's
// folder, makes files in the system's temporary folder and the home
// folder, opens the output handed over again by its /proc path and, for a
// split, asks the program for a page file outside its pages' folder; when
// all of that is refused the job goes on and converts), linger (leaves a
// thread behind that tries the folders of the next job while it runs; see
// lingerFor; the job goes on and converts), and pid (fails
// with the text "pid <n>", n being the process the job runs in). Every hook
// but unwritten and pid first leaves a partly written hidden temporary file
// at the destination (a thumbnail job has none), as an engine that dies
// midway would on a file system without nameless files. With
// TOVIRA_WORKER_TEST_NO_FILTER=1 as well, the converter acts as if the
// kernel refused its system call filter (see refuseFilter).
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"

namespace TestHooks {

// Runs the hook the job asks for, if any and if enabled: never returns for
// crash, hang, spin and hog-glib, nor for network, program and files when the
// converter is confined; throws std::bad_alloc for hog, ConvertError "Đã huỷ"
// for slow once cancelled, and ConvertError "escaped: ..." when network,
// program or files got through. Returns at once otherwise.
void runIfAsked(const WorkerProtocol::Job& job, const CancelFlag& cancel);

// Whether the job asks, with the hook unwritten, to be answered as done
// at once, its output left empty, so that the program's own check of an
// output before publishing it is seen.
bool claimsDoneUnwritten(const WorkerProtocol::Job& job);

// Whether the converter is to act as if the kernel had refused its system
// call filter.
bool refuseFilter();

}  // namespace TestHooks
