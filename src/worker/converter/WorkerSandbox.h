// The system calls the converter gives up before it reads any file, and how
// the whole of its confinement fits together.
//
// A file that wins code execution inside a decoder (libheif, libde265,
// libwebp, FFmpeg and libtiff have all had such bugs) runs with the rights
// of the process that decodes it. The converter loads and initialises its
// libraries, then confines itself once, for its whole life, before it reads
// any of the user's files. Landlock first (WorkerLandlock.h): it may open
// by name only the read-only system folders and its private temporary
// folder; nothing beneath the user's home or any folder a job names can be
// opened, listed, changed or made. The user's files come only as the
// descriptors the program sends with each job (the sources, read-only; the
// output file the program made; for a split, each page's file, asked for
// as the split goes), so the one confinement serves every job, and what a
// job taken over can reach is what that job was handed, plus what later
// jobs in the same process are handed while it lingers (a converter that
// misbehaves is ended by the program). It then enters this seccomp filter,
// which makes the ways out end the process: network sockets, starting
// programs (execve, fork, vfork, a clone that makes a process rather than a
// thread), ptrace and reading or writing another process's memory, kernel
// modules, namespaces and mounts, BPF, keyrings, io_uring, and more that a
// converter never calls. Local sockets and signals to other processes are
// refused with an error instead, since a library may try them in passing
// (the C library asks nscd for user names). The program sees a process
// ended by the filter, or by an abort after a refused open, as a crash of
// the converter: that file fails with the crash message and the next file
// gets a fresh converter.
//
// Where the kernel has no Landlock (before 5.13, or switched off) jobs run
// under the filter alone, which the converter says once on standard error.
// Where the kernel refuses the rules or the filter, every job fails.
#pragma once

namespace WorkerSandbox {

// Enters the filter for every thread of the calling process; it cannot be
// left. Called once, before the first job.
// False, after one line on standard error, when the kernel refuses it; the
// converter then runs no job.
bool enter();

}  // namespace WorkerSandbox
