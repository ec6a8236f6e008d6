// The system calls the converter gives up before it reads any file.
//
// A file that wins code execution inside a decoder (libheif, libde265,
// libwebp, FFmpeg and libtiff have all had such bugs) runs with this
// process's rights. Once the libraries are loaded and initialised, the
// converter enters a seccomp filter that makes the ways out end the process:
// network sockets, starting programs (execve, fork, vfork, a clone that makes
// a process rather than a thread), ptrace and reading or writing another
// process's memory, kernel modules, namespaces and mounts, BPF, keyrings,
// io_uring, and more that a converter never calls. Local sockets and signals
// to other processes are refused with an error instead, since a library may
// try them in passing (the C library asks nscd for user names). The program
// sees a converter ended by the filter as a crash: that file fails with the
// crash message and the next file gets a fresh converter.
//
// Files are not covered: the converter still opens the sources, writes the
// outputs and reads the system's folders by path.
#pragma once

namespace WorkerSandbox {

// Enters the filter for every thread of the process; it cannot be left.
// False, after one line on standard error, when the kernel refuses it; the
// converter then runs without it.
bool enter();

}  // namespace WorkerSandbox
