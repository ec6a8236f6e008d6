// The files the converter may reach by name: Landlock rules, made once as
// the process starts, before it reads any of the user's files (see
// WorkerSandbox.h for why and for the whole of the converter's
// confinement).
//
// Once confined, the process may open, beneath the system's read-only
// folders that the libraries read (/usr, /lib*, /etc, /opt, /sys,
// /var/cache/fontconfig, its own /proc entries and a few /proc and /dev
// files), only for reading and mapping; beneath its private temporary
// folder, anything but devices, sockets, pipes and links; and the program's
// own read-only files it is given. Nothing beneath the user's home or any
// folder a job names: the sources, the output files and a split's page
// files are reached only through the descriptors the program hands over
// with each job, which need no rule. Any TCP connection or bind, abstract
// local sockets and signals to processes outside its own domain are
// refused too, as far as the kernel's Landlock version knows these rights.
#pragma once

#include <QByteArray>

#include <vector>

namespace WorkerLandlock {

// The Landlock ABI version the kernel offers; 0 when it has none (too old,
// or Landlock switched off).
int abi();

// Confines the calling process, which must have no other threads yet (the
// rules bind the calling thread and those it starts later), to the
// temporary folder `tempDir` and, for reading, the program's own files in
// `ownFiles` (which may lie outside the system's folders, in a build tree
// or under another prefix), for the rest of its life. False when the kernel
// refused any step: no job may then run.
bool confine(const QByteArray& tempDir, const std::vector<QByteArray>& ownFiles);

}  // namespace WorkerLandlock
