// What the parts of the converter process share: its channel to the
// program, written from any thread under one lock; its private temporary
// folder; and the way it ends, which removes that folder.
#pragma once

#include "WorkerProtocol.h"
#include "WorkerReply.h"

#include <QString>

namespace ConverterProcess {

// The channel every reply goes out on; set once, before the first reply.
void useChannel(WorkerProtocol::LineChannel* channel);
// Sends the reply as one line; safe from any thread (a video's engine
// reports progress from a thread of its own).
void send(const WorkerProtocol::Reply& reply);

// Makes the process's own temporary folder and points TMPDIR at it, so that
// the libraries' temporary files (libvips spills large images to disk) go
// where the program removes them should the process die. Leaves TMPDIR as
// it is when the folder cannot be made.
void makePrivateTempDir();
// The folder made above; empty when there is none.
const QString& privateTempDir();

// Removes the private folder and ends the process with `status`.
[[noreturn]] void leave(int status);

}  // namespace ConverterProcess
