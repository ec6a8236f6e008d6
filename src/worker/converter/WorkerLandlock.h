// The files a job of the converter may reach: Landlock rules, made in the
// process that runs the job before it reads anything (see WorkerSandbox.h
// for why and for the whole of the converter's confinement).
//
// Once confined, the process may open, beneath the system's read-only
// folders that the libraries read (/usr, /lib*, /etc, /sys, its own /proc
// entries and a few /proc and /dev files), only for reading and mapping;
// beneath its private temporary folder, anything but devices, sockets,
// pipes and links; each source it was given, only for reading; its output
// file only through the descriptor it was given, which needs no rule; and,
// beneath the one folder it may be given (a split's fresh pages' folder,
// made by the program), what the no-replace writer does there (make,
// write, truncate, read back, rename and remove files and folders).
// Everything else of the user's, any TCP connection or bind, abstract local
// sockets and signals to processes outside its own domain are refused, as
// far as the kernel's Landlock version knows these rights.
#pragma once

#include <QByteArray>

#include <vector>

namespace WorkerLandlock {

// The Landlock ABI version the kernel offers; 0 when it has none (too old,
// or Landlock switched off).
int abi();

// Confines the calling process, which must have no other threads yet, to
// the folder at `folderFd` (-1: none), the temporary folder
// `tempDir` and, for reading, the program's own files in `ownFiles` (which
// may lie outside the system's folders, in a build tree or under another
// prefix). False when the kernel refused any step: the job must then not
// run. Sources are read through descriptors opened before, which need no
// rule.
bool confine(int folderFd, const QByteArray& tempDir, const std::vector<QByteArray>& ownFiles);

}  // namespace WorkerLandlock
