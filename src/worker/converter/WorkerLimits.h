// The bounds the converter process puts on itself before it reads any file,
// and the way it notices that it ran out of memory.
//
// The address space bounds what a file can make a library allocate. (A
// library that loops is ended by the program, which watches the processor
// time the converter spends on each job: a bound the process set itself
// would count every job of its life together.) Past the address space an
// allocation fails, which either unwinds as std::bad_alloc (marked, so the
// job's failure is reported as a memory failure whatever the engine made of
// it) or, inside GLib, ends the process with memoryLimitExitCode.
#pragma once

#include <QtGlobal>

namespace WorkerLimits {

// No core files, no privileges gained through exec, the first process the
// kernel ends when memory runs out, and at most `addressSpace` bytes of
// address space (0: unchanged). Call first in main, before any thread starts.
void applyProcessLimits(qint64 addressSpace);

// Leaves the processors to everything else, and is the first process the
// kernel ends when memory runs out, before a converter at the usual
// priority: the scheduler's idle class
// (SCHED_IDLE), which runs this process only where no other wants the
// processor and, on disks whose scheduler honours it, reads at the idle I/O
// priority; nice 19 where the kernel refuses the class. Threads inherit
// it. Call in main, before any thread starts.
void takeLowestPriority();

// Installs the failed-allocation hooks of C++ and GLib. Call once.
void installMemoryHooks();
// Whether an allocation failed since the last clearMemoryLimitHit().
bool memoryLimitHit();
void clearMemoryLimitHit();

}  // namespace WorkerLimits
