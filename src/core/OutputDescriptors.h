// Outputs that this process writes into files the program made for it,
// rather than into files of its own making.
//
// The converter process may create nothing in the user's folders: for each
// output the program creates the pending file itself (PendingOutput, in the
// destination folder) and passes a descriptor open for reading and writing
// with the job. While the job runs, that descriptor is registered here under
// the destination the engine was told, and PendingOutput::forDestination
// adopts it instead of creating a file; the program checks and publishes
// the file once the job answers. Outside the converter nothing is
// registered and the engines make their own pending files as usual.
#pragma once

#include <QString>

#include <functional>

namespace OutputDescriptors {

// What claim() answers when the destination's descriptor is already held
// by another pending output: one file cannot hold two outputs at once.
inline constexpr int busy = -2;

// The descriptor registered for `destination` (compared after
// QDir::cleanPath), or -1 when there is none; it stays owned by whoever
// registered it. Does not claim it.
int find(const QString& destination);

// The same, and marks it held until release(): `busy` when it is held
// already.
int claim(const QString& destination);
void release(const QString& destination);

// Noted by an adopted pending folder as it is published: the location it
// would have taken, for a job that fails after keeping its output (a split
// with pages that could not be written). Empty when none was noted; both
// are cleared with the scope.
void notePublished(const QString& location);
QString published();

// Where a registered pending folder (a split's pages) gets the files inside
// it: the converter can open nothing in it by name, so each file is made by
// the program that made the folder and handed over. `maker` answers, on
// the thread that asks, a new descriptor open for reading and writing on a
// new file named `name` inside the folder (owned by the caller), or -1.
using FileMaker = std::function<int(const QString& name)>;
// The file `name` made by the registered maker; -1 when there is none or it
// failed.
int makeFile(const QString& name);

// Registers `descriptor` for `destination` for as long as it lives; an
// empty destination or a negative descriptor registers nothing. Made and
// ended on one thread; lookups may come from any thread.
class Scope {
public:
    Scope(const QString& destination, int descriptor, FileMaker maker = {});
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace OutputDescriptors
