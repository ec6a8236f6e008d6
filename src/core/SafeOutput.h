// The writer through which every engine produces its output without ever
// replacing an existing file and without leaving a partial file behind.
//
// An output file is first written to a file without a name (O_TMPFILE) in
// the destination folder itself, where the file system offers that (ext4,
// xfs, btrfs, tmpfs); elsewhere to a hidden temporary file there. A folder of
// outputs is always a hidden temporary folder. publish() picks a free name
// with uniqueURL (or uniqueFolderURL) and gives the item that name: a
// nameless file is linked there (linkat, which never replaces), a temporary
// item is moved there with renameat2(RENAME_NOREPLACE); when another process
// takes that name in the meantime, the next free name is chosen and the step
// is tried again. On file systems without renameat2 a hard link takes its
// place; where there are no hard links either (some network shares), the
// free name is first taken by an empty file (or folder) of our own, created
// exclusively, and the complete item is then renamed over it. The final name
// never holds a partly written output.
//
// What is left on disk:
// - after publish(): the complete output under its final name, nothing else;
// - after any failure, discard() or destruction without publish(): nothing;
//   the destination folder is as it was before;
// - after the process is killed outright (SIGKILL, power loss) while a pending
//   output exists: nothing for a nameless file; otherwise possibly a hidden
//   ".<name>.tovira-XXXXXX" item in the destination folder, and, in the last
//   fallback's instant between taking the name and the rename, the empty
//   file or folder that holds the name.
// A cancelled conversion simply destroys its pending output, which removes the
// temporary item; only a successful conversion publishes.
//
// In the converter process, where the program made the pending file and
// handed over its descriptor (OutputDescriptors.h), forDestination() adopts
// that file instead: the engine writes through the descriptor, publish()
// only reports that the output is complete, and the program publishes it
// as above.
//
// Threads: a pending output may be created, used and destroyed on any thread,
// one thread at a time; it is not shared. Every failure throws ConvertError
// with the translated "Không ghi được file".
#pragma once

#include "OutputNaming.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

// One output file on its way to its final name. Move-only; owns the temporary
// file and removes it unless it was published.
class PendingOutput {
public:
    // Where the bytes wait until publish(): a file without a name where the
    // file system allows it, or always a hidden named file.
    enum class Storage { nameless, named };

    // Creates an empty file in `folder` (a folder location), open for
    // writing, with the usual permissions for a new file (0666 less the
    // umask): a file without a name, or, where the file system offers none
    // or `storage` is `named`, a hidden file ".<base>.tovira-XXXXXX.<ext>"
    // (ending in ".<ext>" because some libraries choose the format by the
    // extension). Throws ConvertError when the file cannot be created
    // (missing or read-only folder, ...).
    PendingOutput(const QUrl& folder, const QString& base, const QString& ext,
                  Storage storage = Storage::nameless);
    // The same for the file location `to` (as uniqueURL chose it): in its
    // folder, with its base name and extension. Where a descriptor is
    // registered for `to` (OutputDescriptors.h), the file it names is
    // adopted instead, emptied, and `storage` is the program's choice; a
    // second pending output for `to` while the first lives fails.
    static PendingOutput forDestination(const QUrl& to, Storage storage = Storage::nameless);
    ~PendingOutput();

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // A path to the temporary file, for libraries that write to a path
    // themselves: "/proc/self/fd/<n>" for a file without a name, which only
    // this process can open. They may reopen and truncate it, never remove or
    // rename it. Empty once published or discarded.
    const QString& path() const { return tempPath_; }
    // Whether the file has no name until it is published.
    bool nameless() const { return nameless_; }
    // The temporary file's own descriptor, open for reading and writing, for
    // libraries that write to a descriptor; -1 once published or discarded.
    // Its offset is the one write() appends at; read back by position
    // (pread), or the next write() lands elsewhere.
    int descriptor() const { return tempPath_.isEmpty() ? -1 : fd_; }

    // Empties the file, to be written anew from its start.
    void restart();

    // Appends to the temporary file through its own descriptor, all or
    // nothing. On failure the temporary file is removed at once and
    // ConvertError is thrown; the object is then discarded.
    void write(const char* data, qint64 size);
    void writeAll(const QByteArray& data) { write(data.constData(), data.size()); }

    // Flushes the file to disk and moves it to the first free name
    // "<base>.<ext>", "<base> (1).<ext>", ... in the folder, never replacing
    // anything. Returns the final location. May be called once; on failure
    // the temporary file is removed and ConvertError is thrown. An adopted
    // file is left to the program that made it: it keeps its bytes and the
    // destination it was adopted for is returned.
    QUrl publish();

    // Removes the temporary file now; the destructor does the same.
    void discard() noexcept;

private:
    PendingOutput() = default;
    void closeFd() noexcept;
    bool openNameless();
    QUrl publishNameless();

    QString adoptedFor_;  // the destination whose registered file this is
    QString folder_;
    QString base_;
    QString ext_;
    QString tempPath_;
    int fd_ = -1;
    bool nameless_ = false;
};

// A new folder of outputs (the pages of a split) on its way to its final
// name. Move-only; owns the temporary folder and removes it with everything in
// it unless it was published. In the converter, where the program made the
// folder and handed over its descriptor for `folder` (OutputDescriptors.h),
// that folder is adopted instead, as PendingOutput::forDestination adopts a
// file.
class PendingFolder {
public:
    // Creates an empty hidden folder ".<name>.tovira-XXXXXX" in `folder` with
    // the usual permissions (0777 less the umask). Throws ConvertError when it
    // cannot be created.
    PendingFolder(const QUrl& folder, const QString& name);
    ~PendingFolder();

    PendingFolder(PendingFolder&& other) noexcept;
    PendingFolder& operator=(PendingFolder&& other) noexcept;
    PendingFolder(const PendingFolder&) = delete;
    PendingFolder& operator=(const PendingFolder&) = delete;

    // The temporary folder's path, to write the files into. Empty once
    // published or discarded.
    const QString& path() const { return tempPath_; }

    // A new empty file `name` inside the folder, open for reading and
    // writing; the descriptor is the caller's. An adopted folder's file is
    // made by the program that made the folder (OutputDescriptors::makeFile),
    // as this process may open nothing beneath it. Throws ConvertError when
    // it cannot be made, or the name is no plain file name.
    int createFile(const QString& name);
    // Takes back a file made by createFile whose writing failed, closing
    // `fd`: it is removed, or, in an adopted folder, emptied, and the
    // program removes the empty files before it publishes the folder (no
    // complete output is empty).
    void dropFile(const QString& name, int fd) noexcept;

    // Flushes every file inside to disk and moves the folder to the first free
    // name "<name>", "<name> (1)", ... never replacing anything. Returns the
    // final location. May be called once; on failure the temporary folder is
    // removed and ConvertError is thrown. An adopted folder is left to the
    // program that made it, with its pages; the first free name as seen
    // from here is returned and noted (OutputDescriptors::notePublished).
    QUrl publish();

    // Removes the temporary folder and its contents now; the destructor does
    // the same.
    void discard() noexcept;

private:
    QString adoptedFor_;  // the folder whose registered pending folder this is
    int adoptedFd_ = -1;
    QString folder_;
    QString name_;
    QString tempPath_;
};

// Whether `name` names a file directly inside a folder and nothing else: not
// empty, no "/" or NUL, not "." or "..", and short enough for a name.
bool isPlainFileName(const QString& name);

// A seam for tests: makes publish() of named temporary items behave as on a
// file system without renameat2 (and, for noRenameNoLink, without hard
// links), so that the fallbacks can be exercised on any disk. Process-wide;
// `none` by default.
enum class PublishFallback { none, noRename, noRenameNoLink };
void setPublishFallbackForTesting(PublishFallback fallback);

// A seam for tests: makes pending files named ones, as on a file system
// without nameless files, so that their removal can be seen on any disk.
// Process-wide; off by default.
void setNamedStorageForTesting(bool named);

// Told of every named temporary item as it appears (created true) and as it goes,
// published or removed (created false), on the thread that made the change.
// The converter process reports them to the program that started it, which
// removes what is left when that process dies. Process-wide; none by default.
void setPendingItemObserver(std::function<void(const QString& path, bool created)> observer);
