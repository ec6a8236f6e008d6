// tovira-worker: the process in which Tovira's engines read the user's files,
// so that a file that crashes a library, eats its memory or never ends takes
// down only this process and fails only its own row.
//
// Started by the program (WorkerClient) with a socket as standard input and
// output; see WorkerProtocol.h for what goes over it. The process loads and
// initialises its libraries, then confines itself once, before it reads
// any of the user's files and while it has a single thread: Landlock keeps
// it to the system's read-only folders and its private temporary folder
// (WorkerLandlock.h), and a system call filter takes away the network,
// other programs and other processes (WorkerSandbox.h). It reaches the
// user's files only through the descriptors that come with each job, so
// one confinement serves every job of its life, and jobs run one after
// another on a thread of this process (JobRunner.h), with no process to
// make or tear down per file. The main thread reads the program's lines:
// it hands jobs to that thread and passes cancels on, and when the program
// goes away it cancels the running job, so that its temporary output goes
// with it, and ends. A job that crashes, or runs out of memory inside a
// library, ends the process; the program ends it when a job spends too
// much time, and starts a new one for the next file.
//
// This file holds the start-up, the confinement and the loop over the
// program's lines.
#include "ConverterProcess.h"
#include "ImageConverter.h"
#include "ImageLoaders.h"
#include "JobRunner.h"
#include "Lang.h"
#include "PDFTools.h"
#include "SettingsStore.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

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

// How long the running job has to stop once the program has gone.
constexpr auto leaveGrace = std::chrono::seconds(10);

// A merge may pass hundreds of sources.
void allowAllDescriptors() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

// Landlock confines the calling thread and the threads it starts later,
// not threads already running: a library's initialisation that started one
// would leave it free.
int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Confines the process for the rest of its life (see the top of this
// file). False when the kernel refused a step: no job may then run. A
// kernel without Landlock leaves the files open, which is said once.
bool confineOnce(int landlockAbi) {
    if (landlockAbi == 0) {
        std::fputs("tovira-worker: no Landlock in this kernel; jobs can reach every file\n",
                   stderr);
    } else if (threadCount() != 1) {
        std::fputs("tovira-worker: threads before the confinement\n", stderr);
        return false;
    } else if (!WorkerLandlock::confine(QFile::encodeName(ConverterProcess::privateTempDir()),
                                        {QFile::encodeName(PDFTools::filterFilePath())})) {
        std::fputs("tovira-worker: the kernel refused the Landlock rules\n", stderr);
        return false;
    }
    // From here on, code that took over a decoder can neither reach the
    // network nor start programs nor touch other processes.
    bool filtered = WorkerSandbox::enter();
#ifdef TOVIRA_TEST_HOOKS
    filtered = filtered && !TestHooks::refuseFilter();
#endif
    return filtered;
}

// A job's line with the descriptors that came with it, or nothing when the
// line is no valid job or came with other descriptors than it says.
std::optional<Job> jobOf(const QJsonObject& message, const std::vector<int>& fds) {
    std::optional<Job> job = WorkerProtocol::jobFromJson(message);
    if (!job || fds.size() != size_t(WorkerProtocol::descriptorCount(*job)))
        return std::nullopt;
    job->sourceFds.assign(fds.begin(), fds.begin() + job->inputs.size());
    if (job->outputPassed)
        job->outputFd = fds[size_t(job->inputs.size())];
    return job;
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
    // Freed buffers stay with the process for the jobs that follow: qpdf and
    // libvips allocate and free buffers of up to a few megabytes for every
    // stream and region, and in the job thread's heap every such free would
    // otherwise hand the pages back to the system, to be faulted in and
    // cleared again by the next allocation (a third of a PDF merge's time).
    // Larger buffers still come from the system and go back to it at once,
    // and a heap that grew past the program's bound between files has it
    // start a fresh converter.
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
    const bool confined = confineOnce(landlockAbi);

    LineChannel lines(fd);
    ConverterProcess::useChannel(&lines);
    ConverterProcess::send(WorkerProtocol::Ready{WorkerProtocol::version, qint64(::getpid()),
                                                 ConverterProcess::privateTempDir(), landlockAbi});

    // Started after the confinement, which it inherits.
    JobRunner runner(confined);
    for (;;) {
        QJsonObject message;
        if (lines.read(-1, &message) != LineChannel::Read::line) {
            runner.stopAll(leaveGrace);
            ConverterProcess::leave(0);
        }
        if (message.contains(QStringLiteral("cancel"))) {
            runner.cancel(message.value(QStringLiteral("cancel")).toInteger());
            continue;
        }
        std::vector<int> fds = lines.takeDescriptors(WorkerProtocol::descriptorCount(message));
        if (const auto file = WorkerProtocol::outputFileFromJson(message)) {
            const int given = file->made && fds.size() == 1 ? fds.front() : -1;
            if (given < 0)
                closeAll(fds);
            runner.deliver(*file, given);
            continue;
        }
        if (std::optional<Job> job = jobOf(message, fds)) {
            runner.submit(std::move(*job));
            continue;
        }
        closeAll(fds);
        ConverterProcess::send(WorkerProtocol::Failed{
            message.value(QStringLiteral("job")).toInteger(), L("Không chuyển được file")});
    }
}
