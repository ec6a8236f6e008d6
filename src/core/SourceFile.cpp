#include "SourceFile.h"

#include "SourceDescriptors.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

SourceFile::SourceFile(const QString& path) : path_(path) {
    fd_ = SourceDescriptors::find(path);
    if (fd_ < 0) {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        owned_ = fd_ >= 0;
    }
    measure();
}

SourceFile::SourceFile(int descriptor, const QString& name) : path_(name), fd_(descriptor) {
    measure();
}

void SourceFile::measure() {
    if (fd_ < 0)
        return;
    struct stat info {};
    // Only regular files are read by position; a folder or a pipe is no
    // source.
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        close();
        return;
    }
    size_ = info.st_size;
}

SourceFile::~SourceFile() {
    close();
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      owned_(std::exchange(other.owned_, false)),
      size_(std::exchange(other.size_, -1)) {}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
        size_ = std::exchange(other.size_, -1);
    }
    return *this;
}

void SourceFile::close() {
    if (owned_ && fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    owned_ = false;
    size_ = -1;
}

qint64 SourceFile::readAt(void* into, qint64 length, qint64 offset) const {
    if (fd_ < 0 || length < 0 || offset < 0)
        return -1;
    auto* to = static_cast<char*>(into);
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd_, to + done, size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

QByteArray SourceFile::read(qint64 offset, qint64 length) const {
    if (length <= 0)
        return {};
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    const qint64 got = readAt(bytes.data(), length, offset);
    if (got <= 0)
        return {};
    bytes.truncate(qsizetype(got));
    return bytes;
}

QByteArray SourceFile::readAll(qint64 limit) const {
    if (size_ < 0 || size_ > limit)
        return {};
    QByteArray bytes = read(0, size_);
    return bytes.size() == size_ ? bytes : QByteArray();
}

bool SourceDevice::open(OpenMode mode) {
    if (!file_.isOpen() || (mode & WriteOnly))
        return false;
    return QIODevice::open(mode | Unbuffered);
}

qint64 SourceDevice::readData(char* data, qint64 maxSize) {
    return file_.readAt(data, maxSize, pos());
}
