// The no-replace writer: nameless files or temporary items in the
// destination folder, published with linkat or renameat2(RENAME_NOREPLACE)
// or, where a file system lacks it, with a hard link or a rename over a name
// taken first by an empty item of our own.
//
// Temporary items are created with open(O_EXCL) / mkdir and our own random
// tag rather than mkstemps / mkdtemp, because those create them 0600 / 0700
// and the published output would then be private, unlike every other file the
// user makes; open and mkdir apply the user's umask as usual.
#include "SafeOutput.h"

#include "Lang.h"
#include "OutputDescriptors.h"
#include "OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

namespace {

std::atomic<PublishFallback> forcedFallback{PublishFallback::none};
std::atomic<bool> forcedNamed{false};

std::mutex observerLock;
std::function<void(const QString&, bool)> pendingItemObserver;

// Called from discard() too, which must not throw.
void notify(const QString& path, bool created) noexcept {
    try {
        std::function<void(const QString&, bool)> observer;
        {
            std::lock_guard guard(observerLock);
            observer = pendingItemObserver;
        }
        if (observer)
            observer(path, created);
    } catch (...) {
    }
}

// Enough to get past any name that other processes take while we publish,
// small enough to end a loop on a file system that misreports names.
constexpr int maxAttempts = 10000;

[[noreturn]] void fail() {
    throw ConvertError(L("Không ghi được file"));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString folderPath(const QUrl& folder) {
    QString dir = folder.toLocalFile();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

// The name inside a temporary item's name, shortened so that the whole name
// stays within the usual 255-byte limit even for very long source names.
QString shortened(QString name, qsizetype budget) {
    while (!name.isEmpty() && native(name).size() > budget) {
        name.chop(name.size() > 1 && name.back().isLowSurrogate() ? 2 : 1);
    }
    return name;
}

QString randomTag() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString tag;
    for (int i = 0; i < 6; ++i) {
        tag += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]);
    }
    return tag;
}

// ".<name>.tovira-XXXXXX<suffix>" in `dir`.
QString tempPathIn(const QString& dir, const QString& name, const QString& suffix) {
    const qsizetype budget = 255 - 15 - native(suffix).size();
    return dir + QStringLiteral("/.") + shortened(name, budget) + QStringLiteral(".tovira-") +
           randomTag() + suffix;
}

bool writeFully(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool closeChecked(int fd) {
    return ::close(fd) == 0 || errno == EINTR;
}

// Flushes a regular file's data to disk through a fresh descriptor, since a
// library may have replaced the file we created.
bool syncFile(const QString& path) {
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) == 0;
    return closeChecked(fd) && ok;
}

// Flushes everything written on the file system that holds `dir`: one
// journal commit instead of one per file, for a folder of hundreds of pages.
bool syncFileSystemOf(const QString& dir) {
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    return closeChecked(fd) && ok;
}

// Makes a rename in `dir` durable. Best effort: some file systems cannot sync
// a folder, and the files themselves are already on disk.
void syncFolder(const QString& dir) {
    const int fd = ::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

enum class Step { done, taken, unsupported, failed };

bool unsupportedErrno(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

Step renameNoReplace(const QString& from, const QString& to) {
    if (forcedFallback.load() != PublishFallback::none)
        return Step::unsupported;
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(),
                    RENAME_NOREPLACE) == 0) {
        return Step::done;
    }
    if (errno == EEXIST)
        return Step::taken;
    return unsupportedErrno(errno) ? Step::unsupported : Step::failed;
}

Step linkFile(const QString& from, const QString& to) {
    if (forcedFallback.load() == PublishFallback::noRenameNoLink)
        return Step::unsupported;
    if (::link(native(from).constData(), native(to).constData()) == 0) {
        // Published; a temporary name that cannot be removed stays hidden.
        ::unlink(native(from).constData());
        return Step::done;
    }
    if (errno == EEXIST)
        return Step::taken;
    return errno == EPERM || unsupportedErrno(errno) ? Step::unsupported : Step::failed;
}

// The last resort: the free name is taken by an empty file of our own,
// created exclusively, and the complete temporary file is renamed over it in
// one step. The final name holds our empty file or the whole output, never a
// part of it; the empty file goes again when the rename fails.
Step renameOverOwnFile(const QString& from, const QString& to) {
    const int own = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (own < 0)
        return errno == EEXIST ? Step::taken : Step::failed;
    ::close(own);
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        ::unlink(native(to).constData());
        return Step::failed;
    }
    return Step::done;
}

// The folder fallback, likewise: an exclusively created empty folder takes
// the name, and the whole temporary folder is renamed over it (a rename may
// replace an empty folder). Should anything have entered our empty folder
// meanwhile, the rename fails rather than replace it.
Step renameOverOwnFolder(const QString& from, const QString& to) {
    if (::mkdir(native(to).constData(), 0777) != 0)
        return errno == EEXIST ? Step::taken : Step::failed;
    if (::rename(native(from).constData(), native(to).constData()) != 0) {
        ::rmdir(native(to).constData());
        return Step::failed;
    }
    return Step::done;
}

// Gives a nameless file (through its /proc path) the name `to`; linkat never
// replaces an existing name.
Step linkNameless(const QString& procPath, const QString& to) {
    if (::linkat(AT_FDCWD, native(procPath).constData(), AT_FDCWD, native(to).constData(),
                 AT_SYMLINK_FOLLOW) == 0) {
        return Step::done;
    }
    return errno == EEXIST ? Step::taken : Step::failed;
}

}  // namespace

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) &&
           native(name).size() <= NAME_MAX;
}

void setPublishFallbackForTesting(PublishFallback fallback) {
    forcedFallback.store(fallback);
}

void setNamedStorageForTesting(bool named) {
    forcedNamed.store(named);
}

void setPendingItemObserver(std::function<void(const QString& path, bool created)> observer) {
    std::lock_guard guard(observerLock);
    pendingItemObserver = std::move(observer);
}

// ---------------------------------------------------------------------------

PendingOutput::PendingOutput(const QUrl& folder, const QString& base, const QString& ext,
                             Storage storage)
    : folder_(folderPath(folder)), base_(base), ext_(ext) {
    if (storage == Storage::nameless && !forcedNamed.load() && openNameless())
        return;
    const QString suffix = ext.isEmpty() ? QString() : QLatin1Char('.') + ext;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = tempPathIn(folder_, base, suffix);
        // Open for reading too: an engine reads its output back to check it.
        fd_ = ::open(native(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            tempPath_ = path;
            notify(tempPath_, true);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    fail();
}

PendingOutput PendingOutput::forDestination(const QUrl& to, Storage storage) {
    const int given = OutputDescriptors::claim(to.toLocalFile());
    if (given == OutputDescriptors::busy)
        fail();
    if (given >= 0) {
        // A descriptor of our own, so that closing it leaves the registered
        // one to its owner.
        PendingOutput adopted;
        adopted.adoptedFor_ = to.toLocalFile();
        adopted.fd_ = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
        adopted.nameless_ = true;
        if (adopted.fd_ < 0)
            fail();  // the destructor gives the claim back
        adopted.tempPath_ = QStringLiteral("/proc/self/fd/%1").arg(adopted.fd_);
        adopted.restart();
        return adopted;
    }
    const QFileInfo target(to.toLocalFile());
    return PendingOutput(QUrl::fromLocalFile(target.absolutePath()), target.completeBaseName(),
                         target.suffix(), storage);
}

// A file without a name leaves nothing behind whatever happens to the
// process: the kernel frees it with its last descriptor.
bool PendingOutput::openNameless() {
    const int fd = ::open(native(folder_).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // It is published, and reached by libraries that want a path, through
    // /proc; without /proc it is of no use.
    const QString procPath = QStringLiteral("/proc/self/fd/%1").arg(fd);
    struct stat viaProc {};
    struct stat direct {};
    if (::stat(native(procPath).constData(), &viaProc) != 0 || ::fstat(fd, &direct) != 0 ||
        viaProc.st_ino != direct.st_ino || viaProc.st_dev != direct.st_dev) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    tempPath_ = procPath;
    nameless_ = true;
    return true;
}

PendingOutput::~PendingOutput() {
    discard();
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept
    : adoptedFor_(std::exchange(other.adoptedFor_, QString())),
      folder_(std::move(other.folder_)),
      base_(std::move(other.base_)),
      ext_(std::move(other.ext_)),
      tempPath_(std::exchange(other.tempPath_, QString())),
      fd_(std::exchange(other.fd_, -1)),
      nameless_(other.nameless_) {}

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
    if (this != &other) {
        discard();
        adoptedFor_ = std::exchange(other.adoptedFor_, QString());
        folder_ = std::move(other.folder_);
        base_ = std::move(other.base_);
        ext_ = std::move(other.ext_);
        tempPath_ = std::exchange(other.tempPath_, QString());
        fd_ = std::exchange(other.fd_, -1);
        nameless_ = other.nameless_;
    }
    return *this;
}

void PendingOutput::closeFd() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void PendingOutput::write(const char* data, qint64 size) {
    if (fd_ < 0 || tempPath_.isEmpty())
        fail();
    if (!writeFully(fd_, data, size)) {
        discard();
        fail();
    }
}

void PendingOutput::restart() {
    if (fd_ < 0 || tempPath_.isEmpty())
        fail();
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        discard();
        fail();
    }
}

// Moves a temporary item to the first free name that `pick` gives, and to
// the next free one whenever another process takes that name meanwhile.
// Nothing when the move fails for any other reason.
template <typename Pick, typename Move>
std::optional<QUrl> moveToFreeName(Pick pick, Move move) {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const QUrl target = pick();
        const Step step = move(target.toLocalFile());
        if (step == Step::done)
            return target;
        if (step != Step::taken)
            break;
    }
    return std::nullopt;
}

QUrl PendingOutput::publishNameless() {
    // The file is still open, which is what keeps it; it is closed only once
    // it has a name.
    if (::fsync(fd_) != 0)
        fail();
    const QUrl folderUrl = QUrl::fromLocalFile(folder_);
    const std::optional<QUrl> target =
        moveToFreeName([&] { return uniqueURL(folderUrl, base_, ext_); },
                       [&](const QString& to) { return linkNameless(tempPath_, to); });
    if (!target)
        fail();
    tempPath_.clear();
    closeFd();
    syncFolder(folder_);
    return *target;
}

QUrl PendingOutput::publish() {
    if (tempPath_.isEmpty())
        fail();
    if (!adoptedFor_.isEmpty()) {
        // The program that made the file flushes and names it; this process
        // could not, having no right in the folder.
        const QUrl to = QUrl::fromLocalFile(adoptedFor_);
        discard();
        return to;
    }
    if (nameless_) {
        try {
            return publishNameless();
        } catch (...) {
            discard();
            throw;
        }
    }
    try {
        // The close is checked: some file systems report write errors only there.
        if (fd_ >= 0 && !closeChecked(std::exchange(fd_, -1)))
            fail();
        if (!syncFile(tempPath_))
            fail();

        const QUrl folderUrl = QUrl::fromLocalFile(folder_);
        Step (*method)(const QString&, const QString&) = renameNoReplace;
        const std::optional<QUrl> target = moveToFreeName(
            [&] { return uniqueURL(folderUrl, base_, ext_); },
            [&](const QString& to) {
                // Once a way of moving proves unsupported here, later
                // attempts go straight to the next one.
                Step step = method(tempPath_, to);
                while (step == Step::unsupported && method != renameOverOwnFile) {
                    method = method == renameNoReplace ? linkFile : renameOverOwnFile;
                    step = method(tempPath_, to);
                }
                return step;
            });
        if (!target)
            fail();
        notify(std::exchange(tempPath_, QString()), false);
        syncFolder(folder_);
        return *target;
    } catch (...) {
        discard();
        throw;
    }
}

void PendingOutput::discard() noexcept {
    closeFd();
    if (!adoptedFor_.isEmpty()) {
        // The program removes what it made once the job has answered.
        OutputDescriptors::release(std::exchange(adoptedFor_, QString()));
        tempPath_.clear();
        return;
    }
    if (nameless_) {
        tempPath_.clear();
        return;
    }
    if (!tempPath_.isEmpty()) {
        ::unlink(native(tempPath_).constData());
        notify(std::exchange(tempPath_, QString()), false);
    }
}

// ---------------------------------------------------------------------------

PendingFolder::PendingFolder(const QUrl& folder, const QString& name)
    : folder_(folderPath(folder)), name_(name) {
    const int given = OutputDescriptors::claim(folder_);
    if (given == OutputDescriptors::busy)
        fail();
    if (given >= 0) {
        adoptedFor_ = folder_;
        adoptedFd_ = ::fcntl(given, F_DUPFD_CLOEXEC, 0);
        if (adoptedFd_ < 0)
            fail();  // the destructor gives the claim back
        // Its files are made by the program (createFile); the path serves
        // only to name it.
        tempPath_ = QStringLiteral("/proc/self/fd/%1").arg(adoptedFd_);
        return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = tempPathIn(folder_, name, QString());
        if (::mkdir(native(path).constData(), 0777) == 0) {
            tempPath_ = path;
            notify(tempPath_, true);
            return;
        }
        if (errno != EEXIST)
            break;
    }
    fail();
}

PendingFolder::~PendingFolder() {
    discard();
}

PendingFolder::PendingFolder(PendingFolder&& other) noexcept
    : adoptedFor_(std::exchange(other.adoptedFor_, QString())),
      adoptedFd_(std::exchange(other.adoptedFd_, -1)),
      folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      tempPath_(std::exchange(other.tempPath_, QString())) {}

PendingFolder& PendingFolder::operator=(PendingFolder&& other) noexcept {
    if (this != &other) {
        discard();
        adoptedFor_ = std::exchange(other.adoptedFor_, QString());
        adoptedFd_ = std::exchange(other.adoptedFd_, -1);
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        tempPath_ = std::exchange(other.tempPath_, QString());
    }
    return *this;
}

QUrl PendingFolder::publish() {
    if (tempPath_.isEmpty())
        fail();
    if (!adoptedFor_.isEmpty()) {
        // The program names it; the name it will most likely take goes into
        // any message about the pages that are in it.
        const QUrl likely = uniqueFolderURL(QUrl::fromLocalFile(folder_), name_);
        OutputDescriptors::notePublished(likely.toLocalFile());
        discard();
        return likely;
    }
    try {
        if (!syncFileSystemOf(tempPath_))
            fail();

        const QUrl folderUrl = QUrl::fromLocalFile(folder_);
        bool renameWorks = true;
        const std::optional<QUrl> target =
            moveToFreeName([&] { return uniqueFolderURL(folderUrl, name_); },
                           [&](const QString& to) {
                               Step step = Step::unsupported;
                               if (renameWorks)
                                   step = renameNoReplace(tempPath_, to);
                               if (step == Step::unsupported) {
                                   renameWorks = false;
                                   step = renameOverOwnFolder(tempPath_, to);
                               }
                               return step;
                           });
        if (!target)
            fail();
        notify(std::exchange(tempPath_, QString()), false);
        syncFolder(folder_);
        return *target;
    } catch (...) {
        discard();
        throw;
    }
}

int PendingFolder::createFile(const QString& name) {
    if (tempPath_.isEmpty() || !isPlainFileName(name))
        fail();
    const int fd = !adoptedFor_.isEmpty()
                       ? OutputDescriptors::makeFile(name)
                       : ::open(native(tempPath_ + QLatin1Char('/') + name).constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        fail();
    return fd;
}

void PendingFolder::dropFile(const QString& name, int fd) noexcept {
    if (adoptedFor_.isEmpty() && !tempPath_.isEmpty() && isPlainFileName(name))
        ::unlink(native(tempPath_ + QLatin1Char('/') + name).constData());
    else if (fd >= 0)
        (void)::ftruncate(fd, 0);
    if (fd >= 0)
        ::close(fd);
}

void PendingFolder::discard() noexcept {
    if (!adoptedFor_.isEmpty()) {
        // The program removes what it made once the job has answered.
        if (adoptedFd_ >= 0)
            ::close(std::exchange(adoptedFd_, -1));
        OutputDescriptors::release(std::exchange(adoptedFor_, QString()));
        tempPath_.clear();
        return;
    }
    if (!tempPath_.isEmpty()) {
        QDir(tempPath_).removeRecursively();
        notify(std::exchange(tempPath_, QString()), false);
    }
}
