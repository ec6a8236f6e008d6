// The system calls the converter gives up before it reads any file, and how
// the whole of its confinement fits together.
//
// A file that wins code execution inside a decoder (libheif, libde265,
// libwebp, FFmpeg and libtiff have all had such bugs) runs with the rights
// of the process that decodes it. The converter loads and initialises its
// libraries once, then runs each job in a child process forked for it. That
// child first confines itself to the job's files with Landlock
// (WorkerLandlock.h): the sources and the output file whose descriptors
// the program sent with the job (a split: beneath the fresh pages' folder
// the program made), its private temporary folder and the read-only system
// folders; no other file of the user's can be opened, and nothing else in
// the destination folder listed, read, changed or made. It then enters this seccomp filter, which
// makes the ways out end the process: network sockets, starting programs (execve, fork, vfork, a
// clone that makes a process rather than a thread), ptrace and reading or
// writing another process's memory, kernel modules, namespaces and mounts,
// BPF, keyrings, io_uring, and more that a converter never calls. Local
// sockets and signals to other processes are refused with an error instead,
// since a library may try them in passing (the C library asks nscd for user
// names). The program sees a child ended by the filter, or by an abort after
// a refused open, as a crash of the converter: that file fails with the
// crash message and the next file gets a fresh converter.
//
// The process that forks the children reads only the program's lines and
// keeps no filter of its own: it must make processes, and signal them.
// Where the kernel has no Landlock (before 5.13, or switched off) jobs run
// under the filter alone, which the converter says once on standard error.
#pragma once

namespace WorkerSandbox {

// Enters the filter for every thread of the calling process; it cannot be
// left. Called in a job's child, before any thread starts.
// False, after one line on standard error, when the kernel refuses it; the
// converter then runs without it.
bool enter();

}  // namespace WorkerSandbox
