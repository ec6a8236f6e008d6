// The writer through which every engine produces its output without ever
// replacing an existing file and without leaving a partial file behind.
//
// An output is first written to a hidden temporary file (or folder) in the
// destination folder itself, so that publishing it is a rename within one
// file system. publish() then picks a free name with uniqueURL (or
// uniqueFolderURL) and moves the temporary item there with
// renameat2(RENAME_NOREPLACE); when another process takes that name in the
// meantime, the next free name is chosen and the move is tried again. On file
// systems without renameat2 a hard link takes its place, and where there are
// no hard links either (FAT, some network shares) the file is copied into an
// exclusively created final file.
//
// What is left on disk:
// - after publish(): the complete output under its final name, nothing else;
// - after any failure, discard() or destruction without publish(): nothing;
//   the destination folder is as it was before;
// - after the process is killed outright (SIGKILL, power loss) while a pending
//   output exists: possibly a hidden ".<name>.tovira-XXXXXX" item in the
//   destination folder. It is never under the final name.
// A cancelled conversion simply destroys its pending output, which removes the
// temporary item; only a successful conversion publishes.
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
    // Creates an empty hidden file ".<base>.tovira-XXXXXX.<ext>" in `folder`
    // (a folder location), open for writing, with the usual permissions for a
    // new file (0666 less the umask). The name ends in ".<ext>" because some
    // libraries choose the format by the extension. Throws ConvertError when
    // the file cannot be created (missing or read-only folder, ...).
    PendingOutput(const QUrl& folder, const QString& base, const QString& ext);
    ~PendingOutput();

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&& other) noexcept;
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The temporary file's path, for libraries that write to a path
    // themselves; they may truncate or reopen it. Empty once published or
    // discarded.
    const QString& path() const { return tempPath_; }

    // Appends to the temporary file through its own descriptor, all or
    // nothing. On failure the temporary file is removed at once and
    // ConvertError is thrown; the object is then discarded.
    void write(const char* data, qint64 size);
    void writeAll(const QByteArray& data) { write(data.constData(), data.size()); }

    // Flushes the file to disk and moves it to the first free name
    // "<base>.<ext>", "<base> (1).<ext>", ... in the folder, never replacing
    // anything. Returns the final location. May be called once; on failure
    // the temporary file is removed and ConvertError is thrown.
    QUrl publish();

    // Removes the temporary file now; the destructor does the same.
    void discard() noexcept;

private:
    void closeFd() noexcept;

    QString folder_;
    QString base_;
    QString ext_;
    QString tempPath_;
    int fd_ = -1;
};

// A new folder of outputs (the pages of a split) on its way to its final
// name. Move-only; owns the temporary folder and removes it with everything in
// it unless it was published.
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

    // Flushes every file inside to disk and moves the folder to the first free
    // name "<name>", "<name> (1)", ... never replacing anything. Returns the
    // final location. May be called once; on failure the temporary folder is
    // removed and ConvertError is thrown.
    QUrl publish();

    // Removes the temporary folder and its contents now; the destructor does
    // the same.
    void discard() noexcept;

private:
    QString folder_;
    QString name_;
    QString tempPath_;
};

// A seam for tests: makes publish() behave as on a file system without
// renameat2 (and, for noRenameNoLink, without hard links), so that the
// fallbacks can be exercised on any disk. Process-wide; `none` by default.
enum class PublishFallback { none, noRename, noRenameNoLink };
void setPublishFallbackForTesting(PublishFallback fallback);

// Told of every temporary item as it appears (created true) and as it goes,
// published or removed (created false), on the thread that made the change.
// The converter process reports them to the program that started it, which
// removes what is left when that process dies. Process-wide; none by default.
void setPendingItemObserver(std::function<void(const QString& path, bool created)> observer);
