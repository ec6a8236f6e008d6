// tovira-worker: the process in which Tovira's engines read the user's files,
// so that a file that crashes a library, eats its memory or never ends takes
// down only this process and fails only its own row.
//
// Started by the program (WorkerClient) with a socket as standard input and
// output; see WorkerProtocol.h for what goes over it. The main thread reads
// the socket; each job runs on a thread of its own, so that a cancel arrives
// while the engine works. When the program goes away the job in work is
// cancelled, so that its temporary output goes with it, and the process
// ends.
//
// Before the first job it gives up the system calls a converter never needs
// (WorkerSandbox.h).
#include "ImageConverter.h"
#include "ImageLoaders.h"
#include "Lang.h"
#include "SafeOutput.h"
#include "SettingsStore.h"
#include "WorkerJobs.h"
#include "WorkerLimits.h"
#include "WorkerProtocol.h"
#include "WorkerSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

using WorkerProtocol::Job;
using WorkerProtocol::LineChannel;

// The job in work's number, for the lines its engine thread sends; 0 between
// jobs.
std::atomic<qint64> currentJob{0};
CancelFlag cancelFlag{false};
std::atomic<bool> jobRunning{false};

std::mutex sendLock;
LineChannel* channel = nullptr;

void send(const QJsonObject& message) {
    std::lock_guard guard(sendLock);
    channel->write(message);
}

QString privateTempDir;

// Temporary files of the libraries (libvips spills large images to disk) go
// to a folder of this process's own, which the program removes should the
// process die.
void makePrivateTempDir() {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/tovira-worker-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    ::setenv("TMPDIR", pattern.constData(), 1);
    privateTempDir = QFile::decodeName(pattern);
}

[[noreturn]] void leave(int status) {
    if (!privateTempDir.isEmpty())
        QDir(privateTempDir).removeRecursively();
    // Library threads may still run; static destructors are not safe then.
    ::_exit(status);
}

// The protocol gets a descriptor of its own; standard output goes to
// standard error, so a library that prints cannot corrupt it.
int takeChannel() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || null < 0)
        return -1;
    ::dup2(null, STDIN_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::close(null);
    return fd;
}

qint64 addressSpaceArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--address-space")
            return std::strtoll(argv[i + 1], nullptr, 10);
    }
    return 0;
}

void useLanguage(const QString& code) {
    const QString wanted =
        code == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("vi");
    if (Lang::shared().code() != wanted)
        Lang::shared().setChoice(wanted == QLatin1String("en") ? AppLanguage::en : AppLanguage::vi);
}

void runJob(const Job& job) {
    // A video may go on as long as it advances: each step forward grants
    // the job's CPU time anew.
    double reached = 0;
    const auto progress = [&job, &reached](double fraction) {
        if (fraction > reached) {
            reached = fraction;
            WorkerLimits::allowCpuSeconds(job.cpuSeconds);
        }
        send({{QStringLiteral("job"), job.id}, {QStringLiteral("progress"), fraction}});
    };
    const QJsonObject answer = WorkerJobs::run(job, cancelFlag, progress);
    currentJob.store(0);
    // The heap a job freed goes back to the system, so that a long batch of
    // large images does not keep the high-water mark of every one in its
    // fragments; before the answer, since the program reads this process's
    // resident memory when it has the answer.
    ::malloc_trim(0);
    send(answer);
    jobRunning.store(false);
}

// The program is gone: the job in work gets a little time to stop and
// remove its temporary output.
[[noreturn]] void stopAndLeave(std::thread& worker) {
    cancelFlag.store(true);
    // Checked often: a job that just answered needs only a few milliseconds
    // more, and the program waits for this process to end.
    for (int i = 0; i < 2000 && jobRunning.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!jobRunning.load() && worker.joinable())
        worker.join();
    leave(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int fd = takeChannel();
    if (fd < 0) {
        std::fputs("tovira-worker is started by Tovira itself.\n", stderr);
        return 2;
    }
    WorkerLimits::applyProcessLimits(addressSpaceArgument(argc, argv));
    // Freed buffers stay with the process for the rest of the job: qpdf and
    // libvips allocate and free buffers of up to a few megabytes for every
    // stream and region, and in the job thread's heap every such free would
    // otherwise hand the pages back to the system, to be faulted in and
    // cleared again by the next allocation (a third of a PDF merge's time).
    // Larger buffers still come from the system and go back to it at once,
    // and what a job freed is returned when it ends (runJob).
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::signal(SIGPIPE, SIG_IGN);
    makePrivateTempDir();
    const bool magickPolicy = ImageLoaders::prepareMagickPolicy(privateTempDir);

    QCoreApplication app(argc, argv);
    // The language comes with each job; nothing is read from or written to
    // the user's settings.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared();
    WorkerLimits::installMemoryHooks();
    ImageConverter::initialize();
    ImageLoaders::restrictToCommonFormats(magickPolicy);
    // From here on, code that took over a decoder can neither reach the
    // network nor start programs nor touch other processes.
    WorkerSandbox::enter();

    LineChannel lines(fd);
    channel = &lines;
    setPendingItemObserver([](const QString& path, bool created) {
        send({{QStringLiteral("job"), currentJob.load()},
              {QStringLiteral("temp"), path},
              {QStringLiteral("created"), created}});
    });
    send({{QStringLiteral("ready"), WorkerProtocol::version},
          {QStringLiteral("pid"), qint64(::getpid())},
          {QStringLiteral("tmp"), privateTempDir}});

    std::thread worker;
    for (;;) {
        QJsonObject message;
        if (lines.read(-1, &message) != LineChannel::Read::line)
            stopAndLeave(worker);
        if (message.contains(QStringLiteral("cancel"))) {
            if (message.value(QStringLiteral("cancel")).toInteger() == currentJob.load())
                cancelFlag.store(true);
            continue;
        }
        // The program sends a job only once the one before has answered, so
        // this waits for no more than that thread's last steps.
        if (worker.joinable())
            worker.join();
        const std::optional<Job> job = WorkerProtocol::jobFromJson(message);
        if (!job) {
            send({{QStringLiteral("job"), message.value(QStringLiteral("job"))},
                  {QStringLiteral("ok"), false},
                  {QStringLiteral("error"), L("Không chuyển được file")}});
            continue;
        }

        cancelFlag.store(false);
        WorkerLimits::clearMemoryLimitHit();
        useLanguage(job->lang);
        WorkerLimits::allowCpuSeconds(job->cpuSeconds);
        currentJob.store(job->id);
        jobRunning.store(true);
        worker = std::thread(runJob, *job);
    }
}
