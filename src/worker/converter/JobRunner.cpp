// The converter's job thread; see JobRunner.h.
#include "JobRunner.h"

#include "ConverterProcess.h"
#include "JobAnswer.h"
#include "Lang.h"
#include "OutputDescriptors.h"
#include "SafeOutput.h"
#include "SourceDescriptors.h"
#include "WorkerLimits.h"
#include "WorkerReply.h"

#include <malloc.h>
#include <unistd.h>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using WorkerProtocol::Job;

void useLanguage(const QString& code) {
    const QString wanted =
        code == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("vi");
    if (Lang::shared().code() != wanted)
        Lang::shared().setChoice(wanted == QLatin1String("en") ? AppLanguage::en : AppLanguage::vi);
}

// A heap grown past this is handed back to the system after a job. The
// program replaces a converter above 256 MiB between files, and should see
// what is in use rather than what a video once needed; below it, freed
// buffers stay for the next file, which would otherwise fault them in again
// (most of a small photo's system time).
constexpr long trimAboveBytes = 192L << 20;

long residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

void closeDescriptors(const Job& job) {
    for (const int fd : job.sourceFds)
        ::close(fd);
    if (job.outputFd >= 0)
        ::close(job.outputFd);
}

}  // namespace

JobRunner::JobRunner(bool confined) : confined_(confined), thread_([this] { loop(); }) {}

JobRunner::~JobRunner() {
    {
        std::lock_guard guard(lock_);
        gone_ = true;
        for (Queued& queued : queue_)
            closeDescriptors(queued.job);
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void JobRunner::submit(Job job) {
    {
        std::lock_guard guard(lock_);
        if (gone_) {
            closeDescriptors(job);
            return;
        }
        queue_.push_back({std::move(job), std::make_shared<CancelFlag>(false)});
    }
    changed_.notify_all();
}

void JobRunner::cancel(qint64 id) {
    std::lock_guard guard(lock_);
    if (running_ && running_->job.id == id)
        running_->cancel->store(true);
    for (Queued& queued : queue_) {
        if (queued.job.id == id)
            queued.cancel->store(true);
    }
}

void JobRunner::deliver(const WorkerProtocol::OutputFile& file, int fd) {
    {
        std::lock_guard guard(lock_);
        if (awaited_ && awaited_->first == file.job && awaited_->second == file.name &&
            !delivered_) {
            delivered_ = fd;
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    changed_.notify_all();
}

bool JobRunner::stopAll(std::chrono::milliseconds grace) {
    std::unique_lock guard(lock_);
    gone_ = true;
    for (Queued& queued : queue_)
        closeDescriptors(queued.job);
    queue_.clear();
    if (running_)
        running_->cancel->store(true);
    changed_.notify_all();
    return changed_.wait_for(guard, grace, [this] { return !running_; });
}

void JobRunner::loop() {
    for (;;) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return gone_ || !queue_.empty(); });
        if (gone_)
            return;
        running_ = std::move(queue_.front());
        queue_.pop_front();
        const Queued current = *running_;
        guard.unlock();
        runOne(current);
        closeDescriptors(current.job);
        guard.lock();
        running_.reset();
        changed_.notify_all();
    }
}

int JobRunner::askForFile(qint64 id, const QString& name) {
    std::unique_lock guard(lock_);
    if (gone_)
        return -1;
    awaited_ = {id, name};
    delivered_.reset();
    guard.unlock();
    ConverterProcess::send(WorkerProtocol::NeedOutput{id, name});
    guard.lock();
    changed_.wait(guard, [this] { return gone_ || delivered_.has_value(); });
    const int fd = delivered_.value_or(-1);
    awaited_.reset();
    delivered_.reset();
    return fd;
}

void JobRunner::runOne(const Queued& queued) {
    const Job& job = queued.job;
    useLanguage(job.lang);
    if (!confined_) {
        // A job run without the confinement the kernel refused would have
        // the network, other programs and every file open to it.
        ConverterProcess::send(WorkerProtocol::Failed{job.id, L("Không chuyển được file")});
        return;
    }
    // Temporary items are told to the program as they come and go, so that
    // it removes them should this process die.
    setPendingItemObserver([id = job.id](const QString& path, bool created) {
        ConverterProcess::send(WorkerProtocol::TempItem{id, path, created});
    });
    // The program ends the process after a failed allocation; the flag
    // speaks of this job alone all the same.
    WorkerLimits::clearMemoryLimitHit();
    {
        // The engines read the sources only through the descriptors the
        // program opened: the process has no right to open them by name.
        std::vector<std::pair<QString, int>> sources;
        for (size_t i = 0; i < job.sourceFds.size(); ++i)
            sources.emplace_back(job.inputs.value(qsizetype(i)), job.sourceFds[i]);
        const SourceDescriptors::Scope registered(std::move(sources));
        // Its output likewise goes only into what the program made for it: a
        // file, or a split's fresh pages' folder, whose page files the
        // program makes as the split asks for them.
        OutputDescriptors::FileMaker pageFiles;
        if (job.op == WorkerProtocol::Op::split)
            pageFiles = [this, id = job.id](const QString& name) { return askForFile(id, name); };
        const OutputDescriptors::Scope output(job.outputPassed ? job.to : QString(), job.outputFd,
                                              std::move(pageFiles));
        const auto progress = [&job](double fraction) {
            ConverterProcess::send(WorkerProtocol::Progress{job.id, fraction});
        };
        const WorkerProtocol::Reply answer = JobAnswer::run(job, *queued.cancel, progress);
        // What a large job freed goes back to the system before the program
        // hears of its end (trimAboveBytes).
        if (residentBytes() > trimAboveBytes)
            ::malloc_trim(0);
        ConverterProcess::send(answer);
    }
    setPendingItemObserver({});
}
