// A source file read by position.
//
// In the converter every source is read through the descriptor the program
// opened and handed over (SourceDescriptors.h); anywhere else, and for a
// path nothing was registered for, the file is opened here. Reads name
// their offset (pread), so any number of readers may share one descriptor
// without moving each other's place.
//
// Movable, not copyable. A SourceFile that opened its file closes it; a
// registered descriptor stays with whoever registered it. Reads may come
// from any thread.
#pragma once

#include <QByteArray>
#include <QString>

class SourceFile {
public:
    // Opens `path` (a local path) for reading; isOpen() tells whether that
    // worked.
    explicit SourceFile(const QString& path);
    // Reads through `descriptor`, which stays open and with its owner (an
    // output read back to be checked); `name` stands for its path.
    SourceFile(int descriptor, const QString& name);
    ~SourceFile();
    SourceFile(SourceFile&& other) noexcept;
    SourceFile& operator=(SourceFile&& other) noexcept;
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    // The file's length when it was opened; -1 when it is not open.
    qint64 size() const { return size_; }

    // Reads up to `length` bytes at `offset` into `into`: the bytes read
    // (fewer only at the end of the file), or -1 on a read error.
    qint64 readAt(void* into, qint64 length, qint64 offset) const;
    // Up to `length` bytes at `offset`; empty at or past the end and on an
    // error.
    QByteArray read(qint64 offset, qint64 length) const;
    // The whole file when it is at most `limit` bytes; empty otherwise.
    QByteArray readAll(qint64 limit) const;

private:
    void measure();
    void close();

    QString path_;
    int fd_ = -1;
    bool owned_ = false;
    qint64 size_ = -1;
};

#include <QIODevice>

// A SourceFile as a read-only, random-access QIODevice, for readers written
// against QIODevice (seek, read, size).
class SourceDevice final : public QIODevice {
public:
    explicit SourceDevice(const QString& path) : file_(path) {}
    // Fails (false) for a file that could not be opened, and for writing.
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return file_.isOpen() ? file_.size() : 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    SourceFile file_;
};
