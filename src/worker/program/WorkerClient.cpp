// Sending jobs to the converter and turning every way one can end into an
// answer or a ConvertError.
#include "WorkerClient.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SafeOutput.h"
#include "Types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;
using WorkerProtocol::Job;
using WorkerProtocol::LineChannel;
using WorkerProtocol::Op;
using WorkerProtocol::Reply;

constexpr auto readyTimeout = std::chrono::seconds(30);
// How often the cancel flag is looked at while the converter works.
constexpr int watchIntervalMs = 100;

QString crashText() {
    return L("Tovira dừng xử lý file này vì nó làm chương trình bị lỗi.");
}
QString memoryText() {
    return L("File này cần quá nhiều bộ nhớ để xử lý.");
}
QString timeText() {
    return L("Tovira dừng xử lý file này vì nó chạy quá lâu.");
}
QString startText() {
    return L("Không khởi động được bộ chuyển đổi của Tovira.");
}

// What ended a converter that died in a job, in the user's words.
QString textFor(const WorkerProcess::End& end) {
    if (!end.signaled && end.code == WorkerProtocol::memoryLimitExitCode)
        return memoryText();
    if (end.signaled && end.code == SIGXCPU)
        return timeText();
    // We send SIGKILL only with a text of our own; otherwise it comes from
    // the kernel's out-of-memory killer, which picks the converter first.
    if (end.signaled && end.code == SIGKILL)
        return memoryText();
    return crashText();
}

// The temporary items a job's engine has made and not yet removed. Only
// hidden items named as the no-replace writer names them, directly in the
// job's destination folder, are taken note of: those are the only ones
// removed after the converter died.
class TempItems {
public:
    explicit TempItems(QString folder) : folder_(QDir::cleanPath(folder)) {}

    void note(const QString& path, bool created) {
        static const QRegularExpression tempName(QStringLiteral("^\\..+\\.tovira-[A-Za-z0-9]{6}"));
        const QFileInfo info(path);
        if (!info.isAbsolute() || QDir::cleanPath(info.absolutePath()) != folder_ ||
            !tempName.match(info.fileName()).hasMatch()) {
            return;
        }
        if (created)
            items_.insert(path);
        else
            items_.remove(path);
    }

    void removeAll() {
        for (const QString& path : std::as_const(items_)) {
            const QByteArray native = QFile::encodeName(path);
            struct stat st {};
            if (::lstat(native.constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                QDir(path).removeRecursively();
            else
                ::unlink(native.constData());
        }
        items_.clear();
    }

private:
    QString folder_;
    QSet<QString> items_;
};

// A thumbnail job has none: its PNG comes back in the answer.
QString destinationFolder(const Job& job) {
    if (job.op == Op::thumbnail)
        return {};
    if (job.op == Op::split)
        return job.to;
    return QFileInfo(job.to).absolutePath();
}

// What the engine says of a source it cannot open.
QString cannotOpenText(const Job& job, const QString& input) {
    const QString name = QFileInfo(input).fileName();
    switch (job.op) {
        case Op::image:
            return L("Không đọc được ảnh");
        case Op::merge:
            return fileKindFor(QUrl::fromLocalFile(input)) == FileKind::image
                       ? L("Không đọc được ảnh %@", name)
                       : L("Không mở được %@", name);
        case Op::split:
        case Op::compress:
            return L("Không mở được PDF");
        case Op::video:
            return L("Không xử lý được video này");
        case Op::thumbnail:
            return L("Không đọc được ảnh");
    }
    return L("Không chuyển được file");
}

// What the engine says when its output cannot be written.
QString cannotWriteText(const Job& job) {
    return job.op == Op::merge || job.op == Op::compress ? L("Không ghi được PDF")
                                                         : L("Không ghi được file");
}

// The descriptors that go with a job: the converter reaches the user's
// files only through them.
class JobFiles {
public:
    JobFiles() = default;
    ~JobFiles() {
        for (size_t i = 0; i < fds_.size(); ++i) {
            if (!owned_ || i != *owned_)
                ::close(fds_[i]);
        }
    }
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // Opens the sources and makes the output's pending file (into `output`)
    // or, for a split, its pending pages' folder (into `pages`), and marks
    // in `job` whether it is passed. Throws the engine's text for a source
    // that cannot be opened.
    void open(Job& job, std::optional<PendingOutput>& output, std::optional<PendingFolder>& pages) {
        for (const QString& input : std::as_const(job.inputs)) {
            // Not blocking: a named pipe would hang the program here.
            const int fd = ::open(QFile::encodeName(input).constData(),
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
                throw ConvertError(L("Không tìm thấy file %@", QFileInfo(input).fileName()));
            struct stat st {};
            if (fd >= 0)
                fds_.push_back(fd);
            if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
                throw ConvertError(cannotOpenText(job, input));
        }
        if (job.op == Op::split) {
            openPages(job, pages);
            return;
        }
        // A thumbnail has no output to write: its picture comes back in the
        // answer. The converter is never given a folder of the user's.
        if (!WorkerProtocol::writesThroughDescriptor(job.op))
            return;
        try {
            output.emplace(PendingOutput::forDestination(QUrl::fromLocalFile(job.to)));
            fds_.push_back(output->descriptor());
            owned_ = fds_.size() - 1;
            job.outputPassed = true;
        } catch (const ConvertError&) {
            // Without it (a folder gone or read-only, say) the engine
            // fails to write, with its text, at the step it fails today.
        }
    }

    const std::vector<int>& fds() const { return fds_; }

private:
    // A fresh hidden folder for the pages, in the folder that will hold
    // them, which is made first with any missing above it as the engine
    // does in the program itself. The converter may write only beneath it.
    void openPages(Job& job, std::optional<PendingFolder>& pages) {
        QDir().mkpath(job.to);
        try {
            pages.emplace(QUrl::fromLocalFile(job.to),
                          pagesFolderName(QUrl::fromLocalFile(job.inputs.value(0))));
        } catch (const ConvertError&) {
            return;  // as for a file: the engine fails to write, with its text
        }
        const int fd =
            ::open(QFile::encodeName(pages->path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        fds_.push_back(fd);
        job.outputPassed = true;
    }

    std::vector<int> fds_;
    std::optional<size_t> owned_;  // the output's, which stays with it
};

// Checks the output the converter wrote into `output` and publishes it
// with the name the engine would have given it; the file goes when either
// fails.
QString publish(PendingOutput& output, const Job& job) {
    struct stat st {};
    if (::fstat(output.descriptor(), &st) != 0 || st.st_size <= 0) {
        output.discard();
        throw ConvertError(cannotWriteText(job));
    }
    try {
        return output.publish().toLocalFile();
    } catch (const ConvertError&) {
        throw ConvertError(cannotWriteText(job));
    }
}

// Makes the page file `name` a split asks for inside its pages' folder and
// hands it over, or answers that there is none: the name must be a plain
// file name, new in that folder, so that a converter taken over can make
// nothing anywhere else.
void answerPageFile(WorkerProcess& process, const Job& job, const QString& name,
                    const std::optional<PendingFolder>& pages) {
    int fd = -1;
    if (pages && isPlainFileName(name)) {
        fd = ::open(QFile::encodeName(pages->path() + u'/' + name).constData(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    }
    const WorkerProtocol::OutputFile file{job.id, name, fd >= 0};
    process.channel().write(WorkerProtocol::toJson(file),
                            fd >= 0 ? std::vector<int>{fd} : std::vector<int>{});
    if (fd >= 0)
        ::close(fd);
}

// Removes the empty files in a split's pages' folder: pages the converter
// could not write, which it emptied as it could not remove them.
void removeEmptyPages(const PendingFolder& pages) {
    const QDir folder(pages.path());
    for (const QFileInfo& page :
         folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (page.size() == 0)
            QFile::remove(page.filePath());
    }
}

// Publishes the pages a split kept although some failed, and has the text
// name the folder they are in now, should that be another than the
// converter expected (a name taken meanwhile).
QString publishKept(PendingFolder& pages, const QString& expected, QString text) {
    removeEmptyPages(pages);
    const QString published = pages.publish().fileName();
    const QString name = QFileInfo(expected).fileName();
    if (!name.isEmpty() && name != published)
        text.replace(name, published);
    return text;
}

}  // namespace

WorkerClient::WorkerClient(WorkerOptions options) : options_(std::move(options)) {
    if (options_.program.isEmpty())
        options_.program = findWorkerProgram();
}

WorkerClient::~WorkerClient() = default;

void WorkerClient::startProcess() {
    process_ = WorkerProcess::start(options_.program, options_.addressSpace,
                                    options_.lowestPriority, readyTimeout);
    if (!process_)
        throw ConvertError(startText());
    if (options_.started)
        options_.started(process_->pid());
}

void WorkerClient::send(const Job& job, const std::vector<int>& fds) {
    if (process_ && !process_->running())
        process_.reset();
    if (!process_)
        startProcess();
    if (process_->channel().write(WorkerProtocol::toJson(job), fds))
        return;
    // It died between the check and the write: once more with a new one.
    process_->kill();
    startProcess();
    if (!process_->channel().write(WorkerProtocol::toJson(job), fds)) {
        process_->kill();
        process_.reset();
        throw ConvertError(startText());
    }
}

void WorkerClient::retireIfBloated() {
    if (options_.restartAboveBytes > 0 && process_->residentBytes() > options_.restartAboveBytes)
        process_.reset();  // idle: it leaves as its socket closes
}

WorkerClient::Answer WorkerClient::run(Job job, qint64 inputBytes, const CancelFlag& cancel,
                                       const ProgressCallback& progress) {
    std::lock_guard guard(lock_);
    throwIfCancelled(&cancel);

    const qint64 mebibytes = (std::max<qint64>(inputBytes, 0) + (1 << 20) - 1) >> 20;
    job.id = nextJob_++;
    job.lang = Lang::shared().code();
    const std::chrono::milliseconds cpuAllowance =
        std::chrono::seconds(options_.cpuBase + options_.cpuPerMiB * mebibytes);
    // Made before the job is sent and removed with this frame unless
    // published, whatever becomes of the converter.
    std::optional<PendingOutput> output;
    std::optional<PendingFolder> pages;
    {
        JobFiles files;
        files.open(job, output, pages);
        send(job, files.fds());
    }

    TempItems temps(destinationFolder(job));
    Clock::time_point deadline = Clock::now() + options_.timeBase + options_.timePerMiB * mebibytes;
    std::optional<Clock::time_point> cancelSent;
    double reached = 0;
    // The converter's processor time is watched from here: it serves job
    // after job, so a bound of its own would count them all together. The
    // job may spend its allowance from now on (a video: since it last
    // advanced).
    const auto cpuNow = [this] {
        return process_->processorTime().value_or(std::chrono::milliseconds::zero());
    };
    std::chrono::milliseconds cpuLimit = cpuNow() + cpuAllowance;
    Clock::time_point cpuLooked = Clock::now();

    // The converter is ended and what its engine left is removed; the next
    // job starts a new one.
    const auto end = [this, &temps] {
        process_->kill();
        process_.reset();
        temps.removeAll();
    };
    const auto abandon = [&end](const QString& text) -> ConvertError {
        end();
        return ConvertError(text);
    };
    const auto abandonCancelled = [&end] {
        end();
        return ConvertCancelled();
    };

    for (;;) {
        const Clock::time_point now = Clock::now();
        if (cancel.load() && !cancelSent) {
            process_->channel().write({{QStringLiteral("cancel"), job.id}});
            cancelSent = now;
        }
        if (cancelSent && now - *cancelSent >= options_.cancelGrace)
            throw abandonCancelled();
        if (now >= deadline)
            throw abandon(timeText());
        if (now - cpuLooked >= std::chrono::milliseconds(watchIntervalMs)) {
            cpuLooked = now;
            if (cpuNow() > cpuLimit)
                throw abandon(timeText());
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        QJsonObject message;
        const LineChannel::Read read = process_->channel().read(
            int(std::min<qint64>(left.count() + 1, watchIntervalMs)), &message);
        if (read == LineChannel::Read::timeout)
            continue;
        if (read == LineChannel::Read::closed) {
            // It died (or spoke nonsense, and is ended for that).
            const WorkerProcess::End ended = process_->reap();
            if (cancelSent)
                throw abandonCancelled();
            throw abandon(textFor(ended));
        }
        const std::optional<Reply> reply = WorkerProtocol::replyFromJson(message);
        if (!reply || WorkerProtocol::jobOf(*reply) != job.id)
            continue;  // a late line of an earlier job, or none we know

        if (const auto* advance = std::get_if<WorkerProtocol::Progress>(&*reply)) {
            if (advance->fraction > reached) {
                reached = advance->fraction;
                cpuLimit = std::max(cpuLimit, cpuNow() + cpuAllowance);
                if (job.op == Op::video)
                    deadline = std::max(deadline, Clock::now() + options_.stallLimit);
            }
            if (progress)
                progress(advance->fraction);
            continue;
        }
        if (const auto* item = std::get_if<WorkerProtocol::TempItem>(&*reply)) {
            temps.note(item->path, item->created);
            continue;
        }
        if (const auto* need = std::get_if<WorkerProtocol::NeedOutput>(&*reply)) {
            answerPageFile(*process_, job, need->name, pages);
            continue;
        }

        // The engine has removed its temporary items by now; anything it
        // did not is not left behind either.
        temps.removeAll();
        retireIfBloated();
        if (const auto* done = std::get_if<WorkerProtocol::Done>(&*reply)) {
            Answer answer{done->output, done->size.value_or(-1), done->warnings, done->png};
            // A compressed PDF that was not smaller has no output to keep.
            if (output && answer.output)
                answer.output = publish(*output, job);
            if (pages && answer.output) {
                removeEmptyPages(*pages);
                answer.output = pages->publish().toLocalFile();
            }
            return answer;
        }
        const auto& failed = std::get<WorkerProtocol::Failed>(*reply);
        if (failed.memory) {
            // A heap that ran dry inside a library is not trusted with the
            // next file.
            throw abandon(memoryText());
        }
        if (failed.cancelled)
            throw ConvertCancelled();
        QString text = failed.error.value_or(QString());
        if (pages && failed.kept)
            text = publishKept(*pages, *failed.kept, text);
        throw ConvertError(text);
    }
}
