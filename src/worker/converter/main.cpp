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
//
// This file holds the start-up and the loop over the program's jobs; the
// child is JobChild.h, the watch over it ChildWatch.h, and what they share
// ConverterProcess.h.
#include "ChildWatch.h"
#include "ConverterProcess.h"
#include "ImageConverter.h"
#include "ImageLoaders.h"
#include "JobChild.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "WorkerLandlock.h"
#include "WorkerLimits.h"
#include "WorkerProtocol.h"
#include "WorkerReply.h"

#include <QCoreApplication>
#include <QDir>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

using WorkerProtocol::Job;
using WorkerProtocol::LineChannel;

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

bool hasArgument(int argc, char** argv, std::string_view name) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == name)
            return true;
    }
    return false;
}

qint64 addressSpaceArgument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--address-space")
            return std::strtoll(argv[i + 1], nullptr, 10);
    }
    return 0;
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

}  // namespace

int main(int argc, char** argv) {
    const int fd = takeChannel();
    if (fd < 0) {
        std::fputs("tovira-worker is started by Tovira itself.\n", stderr);
        return 2;
    }
    WorkerLimits::applyProcessLimits(addressSpaceArgument(argc, argv));
    if (hasArgument(argc, argv, "--lowest-priority"))
        WorkerLimits::takeLowestPriority();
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
    ConverterProcess::makePrivateTempDir();
    const bool magickPolicy = ImageLoaders::prepareMagickPolicy(ConverterProcess::privateTempDir());

    QCoreApplication app(argc, argv);
    // The language comes with each job; nothing is read from or written to
    // the user's settings.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared();
    WorkerLimits::installMemoryHooks();
    ImageConverter::initialize();
    ImageLoaders::restrictToCommonFormats(magickPolicy);

    const int landlockAbi = WorkerLandlock::abi();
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
    ConverterProcess::useChannel(&lines);
    ConverterProcess::send(WorkerProtocol::Ready{WorkerProtocol::version, qint64(::getpid()),
                                                 ConverterProcess::privateTempDir(), landlockAbi});

    const pid_t self = ::getpid();
    std::optional<ChildWatch::Line> next;
    for (;;) {
        QJsonObject message;
        std::vector<int> fds;
        if (next) {
            message = std::move(next->message);
            fds = std::move(next->fds);
            next.reset();
        } else {
            if (lines.read(-1, &message) != LineChannel::Read::line)
                ConverterProcess::leave(0);
            if (message.contains(QStringLiteral("cancel")))
                continue;  // for a job that has answered already
            fds = lines.takeDescriptors(WorkerProtocol::descriptorCount(message));
        }
        std::optional<Job> job = WorkerProtocol::jobFromJson(message);
        if (job && fds.size() == size_t(WorkerProtocol::descriptorCount(*job))) {
            job->sourceFds.assign(fds.begin(), fds.begin() + job->inputs.size());
            if (job->outputPassed)
                job->outputFd = fds[size_t(job->inputs.size())];
            if (job->folderPassed)
                job->folderFd = fds.back();
        } else {
            job.reset();
        }
        const pid_t child = job ? ::fork() : -1;
        if (child == 0)
            JobChild::run(*job, self, landlockAbi);
        closeAll(fds);
        if (child < 0) {
            ConverterProcess::send(WorkerProtocol::Failed{
                message.value(QStringLiteral("job")).toInteger(), L("Không chuyển được file")});
            continue;
        }
        next = ChildWatch::watch(child, job->id, lines);
    }
}
