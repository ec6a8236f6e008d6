// tovira-worker: the process in which Tovira's engines read the user's files,
// so that a file that crashes a library, eats its memory or never ends takes
// down only this process and fails only its own row.
//
// Started by the program (WorkerClient) with a socket as standard input and
// output; see WorkerProtocol.h for what goes over it. The process loads and
// initialises its libraries once, then runs each job in a child forked for
// it, which confines itself to the files that came with the job (Landlock)
// and gives up the system calls a converter never needs (WorkerSandbox.h)
// before it reads anything: a confinement can only be narrowed, so a process
// that served one job could not serve the next with other files. This
// process alone reads the socket: it passes a cancel on to the child, and
// when the program goes away it cancels the child, so that its temporary
// output goes with it, and ends. A child that dies (a crash, its CPU or
// memory bound, the filter) takes this process down the same way, so the
// program sees exactly what it would see of a converter that died itself.
#include "ImageConverter.h"
#include "ImageLoaders.h"
#include "Lang.h"
#include "PDFTools.h"
#include "SafeOutput.h"
#include "SettingsStore.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "JobAnswer.h"
#include "WorkerLandlock.h"
#include "WorkerLimits.h"
#include "WorkerProtocol.h"
#include "WorkerReply.h"
#include "WorkerSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
using WorkerProtocol::Job;
using WorkerProtocol::LineChannel;

// How long a cancelled child has to stop once the program has gone.
constexpr auto leaveGrace = std::chrono::seconds(10);

CancelFlag cancelFlag{false};
// The job a child runs, for the lines it sends.
qint64 currentJob = 0;

// A video's engine reports progress from a thread of its own.
std::mutex sendLock;
LineChannel* channel = nullptr;

void send(const WorkerProtocol::Reply& reply) {
    std::lock_guard guard(sendLock);
    channel->write(WorkerProtocol::toJson(reply));
}

QString privateTempDir;
int landlockAbi = 0;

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
    ::_exit(status);
}

// Ends this process as the signal ended its child.
[[noreturn]] void dieOf(int signal) {
    if (!privateTempDir.isEmpty())
        QDir(privateTempDir).removeRecursively();
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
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

void closeAll(const std::vector<int>& fds) {
    for (const int fd : fds)
        ::close(fd);
}

// A merge may pass hundreds of sources.
void allowAllDescriptors() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// One thread: a library's initialisation that started threads would leave
// their locks held in every child.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// ---------------------------------------------------------------------------
// The child: one job.

void onCancel(int) {
    cancelFlag.store(true);
}

[[noreturn]] void runChild(const Job& job, pid_t parent) {
    // Never outlive the converter, which the program ends with its group.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(0);
    struct sigaction action {};
    action.sa_handler = onCancel;
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
    sigset_t cancelSignal;
    sigemptyset(&cancelSignal);
    sigaddset(&cancelSignal, SIGUSR1);
    ::sigprocmask(SIG_UNBLOCK, &cancelSignal, nullptr);

    currentJob = job.id;
    useLanguage(job.lang);
    WorkerLimits::allowCpuSeconds(job.cpuSeconds);
    const bool confined =
        landlockAbi == 0 ||
        WorkerLandlock::confine(job.sourceFds, job.folderFd, QFile::encodeName(privateTempDir),
                                {QFile::encodeName(PDFTools::filterFilePath())});
    closeAll(job.sourceFds);
    if (job.folderFd >= 0)
        ::close(job.folderFd);
    // From here on, code that took over a decoder can neither reach the
    // network nor start programs nor touch other processes; a job whose
    // filter the kernel refused would run with all of that open, so it is
    // not run at all.
    bool filtered = WorkerSandbox::enter();
#ifdef TOVIRA_TEST_HOOKS
    filtered = filtered && !TestHooks::refuseFilter(job);
#endif
    if (!confined || !filtered) {
        if (!confined)
            std::fputs("tovira-worker: the kernel refused the job's Landlock rules\n", stderr);
        send(WorkerProtocol::Failed{job.id, L("Không chuyển được file")});
        ::_exit(0);
    }

    // A video may go on as long as it advances: each step forward grants
    // the job's CPU time anew.
    double reached = 0;
    const auto progress = [&job, &reached](double fraction) {
        if (fraction > reached) {
            reached = fraction;
            WorkerLimits::allowCpuSeconds(job.cpuSeconds);
        }
        send(WorkerProtocol::Progress{job.id, fraction});
    };
    send(JobAnswer::run(job, cancelFlag, progress));
    ::_exit(0);
}

// ---------------------------------------------------------------------------
// The parent: watching a child.

// Whether the child has ended, reaping it if so.
bool ended(pid_t child, int* status) {
    pid_t reaped;
    do {
        reaped = ::waitpid(child, status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    return reaped == child || (reaped < 0 && errno == ECHILD);
}

// A line of the program with the descriptors that came with it.
struct Line {
    QJsonObject message;
    std::vector<int> fds;
};

// Reads every line the program has sent, up to the next job: a cancel of the
// child's job is passed on to it, and the program's going away starts the
// child's last moments. Returns the next job's line, if one came.
std::optional<Line> readWhileRunning(pid_t child, qint64 job, LineChannel& lines,
                                     std::optional<Clock::time_point>* programGone) {
    for (;;) {
        QJsonObject message;
        const LineChannel::Read read = lines.read(0, &message);
        if (read == LineChannel::Read::timeout)
            return std::nullopt;
        if (read == LineChannel::Read::closed) {
            *programGone = Clock::now();
            ::kill(child, SIGUSR1);
            return std::nullopt;
        }
        if (message.contains(QStringLiteral("cancel"))) {
            if (message.value(QStringLiteral("cancel")).toInteger() == job)
                ::kill(child, SIGUSR1);
            continue;
        }
        return Line{message, lines.takeDescriptors(WorkerProtocol::descriptorCount(message))};
    }
}

// Runs until the child has ended, passing cancels on; then goes on as the
// child ended. The program sends the next job as soon as it has the answer,
// which may be before the child has quite ended: that line is returned, to
// be run next.
std::optional<Line> watch(pid_t child, qint64 job, LineChannel& lines) {
    // Without pidfds (before Linux 5.3) the child is looked at every 50 ms.
    const int pidfd = int(::syscall(SYS_pidfd_open, child, 0));
    std::optional<Clock::time_point> programGone;
    std::optional<Line> next;
    int status = 0;
    // Lines that came in with the job's may wait in the channel already.
    bool unread = true;
    for (;;) {
        const bool reading = !programGone && !next;
        if (reading && unread) {
            next = readWhileRunning(child, job, lines, &programGone);
            unread = false;
            continue;
        }
        pollfd watched[2] = {{lines.fd(), short(reading ? POLLIN : 0), 0}, {pidfd, POLLIN, 0}};
        int timeout = pidfd < 0 ? 50 : -1;
        if (programGone) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *programGone + leaveGrace - Clock::now());
            timeout = timeout < 0 ? int(std::max<qint64>(left.count(), 0))
                                  : std::min(timeout, int(std::max<qint64>(left.count(), 0)));
        }
        const int ready = ::poll(watched, pidfd < 0 ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (ended(child, &status))
            break;
        if (programGone && Clock::now() >= *programGone + leaveGrace)
            ::kill(child, SIGKILL);  // reaped on the next round
        unread = reading && ready > 0 && watched[0].revents != 0;
    }
    if (pidfd >= 0)
        ::close(pidfd);
    if (!ended(child, &status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    if (programGone)
        leave(0);
    if (WIFSIGNALED(status))
        dieOf(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        leave(WEXITSTATUS(status));
    return next;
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
    // and a job's whole heap goes with the process forked for it.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::signal(SIGPIPE, SIG_IGN);
    allowAllDescriptors();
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

    landlockAbi = WorkerLandlock::abi();
    if (landlockAbi == 0)
        std::fputs("tovira-worker: no Landlock in this kernel; jobs can reach every file\n",
                   stderr);
    if (threadCount() != 1)
        std::fputs("tovira-worker: threads before the first job\n", stderr);
    // A cancel reaches a child only once it can take it.
    sigset_t cancelSignal;
    sigemptyset(&cancelSignal);
    sigaddset(&cancelSignal, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &cancelSignal, nullptr);

    LineChannel lines(fd);
    channel = &lines;
    setPendingItemObserver([](const QString& path, bool created) {
        send(WorkerProtocol::TempItem{currentJob, path, created});
    });
    send(WorkerProtocol::Ready{WorkerProtocol::version, qint64(::getpid()), privateTempDir,
                               landlockAbi});

    const pid_t self = ::getpid();
    std::optional<Line> next;
    for (;;) {
        QJsonObject message;
        std::vector<int> fds;
        if (next) {
            message = std::move(next->message);
            fds = std::move(next->fds);
            next.reset();
        } else {
            if (lines.read(-1, &message) != LineChannel::Read::line)
                leave(0);
            if (message.contains(QStringLiteral("cancel")))
                continue;  // for a job that has answered already
            fds = lines.takeDescriptors(WorkerProtocol::descriptorCount(message));
        }
        std::optional<Job> job = WorkerProtocol::jobFromJson(message);
        if (job && fds.size() == size_t(WorkerProtocol::descriptorCount(*job))) {
            job->sourceFds.assign(fds.begin(), fds.begin() + job->inputs.size());
            if (job->folderPassed)
                job->folderFd = fds.back();
        } else {
            job.reset();
        }
        const pid_t child = job ? ::fork() : -1;
        if (child == 0)
            runChild(*job, self);
        closeAll(fds);
        if (child < 0) {
            send(WorkerProtocol::Failed{message.value(QStringLiteral("job")).toInteger(),
                                        L("Không chuyển được file")});
            continue;
        }
        next = watch(child, job->id, lines);
    }
}
