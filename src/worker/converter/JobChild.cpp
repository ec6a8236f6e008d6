// The child forked for one job, from its first instruction to its end.
#include "JobChild.h"

#include "ConverterProcess.h"
#include "JobAnswer.h"
#include "Lang.h"
#include "OutputDescriptors.h"
#include "PDFTools.h"
#include "SafeOutput.h"
#include "SourceDescriptors.h"
#ifdef TOVIRA_TEST_HOOKS
#include "TestHooks.h"
#endif
#include "WorkerLandlock.h"
#include "WorkerLimits.h"
#include "WorkerSandbox.h"

#include <QFile>

#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace JobChild {

namespace {

using WorkerProtocol::Job;

CancelFlag cancelFlag{false};

void useLanguage(const QString& code) {
    const QString wanted =
        code == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("vi");
    if (Lang::shared().code() != wanted)
        Lang::shared().setChoice(wanted == QLatin1String("en") ? AppLanguage::en : AppLanguage::vi);
}

void onCancel(int) {
    cancelFlag.store(true);
}

}  // namespace

[[noreturn]] void run(const Job& job, pid_t parent, int landlockAbi) {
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

    // Temporary items are told to the program as they come and go, so that
    // it removes them should this process die.
    setPendingItemObserver([id = job.id](const QString& path, bool created) {
        ConverterProcess::send(WorkerProtocol::TempItem{id, path, created});
    });
    useLanguage(job.lang);
    WorkerLimits::allowCpuSeconds(job.cpuSeconds);
    // The engines read the sources only through the descriptors the program
    // opened: the child gets no right to open them by name.
    std::vector<std::pair<QString, int>> sources;
    for (size_t i = 0; i < job.sourceFds.size(); ++i)
        sources.emplace_back(job.inputs.value(qsizetype(i)), job.sourceFds[i]);
    const SourceDescriptors::Scope registered(std::move(sources));
    // Its output likewise goes only into what the program made for it: a
    // file, which needs no right, or a split's fresh pages' folder, beneath
    // which the pages are written. Such a job is given no other folder.
    const OutputDescriptors::Scope output(job.outputPassed ? job.to : QString(), job.outputFd);
    const bool pagesFolder = job.op == WorkerProtocol::Op::split && job.outputPassed;
    const bool confined =
        landlockAbi == 0 ||
        WorkerLandlock::confine(pagesFolder ? job.outputFd : job.folderFd,
                                QFile::encodeName(ConverterProcess::privateTempDir()),
                                {QFile::encodeName(PDFTools::filterFilePath())});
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
        ConverterProcess::send(WorkerProtocol::Failed{job.id, L("Không chuyển được file")});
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
        ConverterProcess::send(WorkerProtocol::Progress{job.id, fraction});
    };
    ConverterProcess::send(JobAnswer::run(job, cancelFlag, progress));
    ::_exit(0);
}

}  // namespace JobChild
