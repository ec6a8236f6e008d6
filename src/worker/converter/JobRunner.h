// The thread on which the converter runs its jobs, one after another, in its
// own process, and what it sets up for each: the job's language, its
// sources' and output's descriptors, the observer of its temporary items
// and, for a split, the way to its pages' files. The process confined
// itself once, before this thread started (WorkerSandbox.h); the thread
// inherits that confinement, as does every thread the libraries start
// from it.
//
// The process's main thread alone reads the program's socket (main.cpp) and
// hands over what concerns a job: the job itself, a cancel (which sets the
// job's cancel flag, so a running engine sees it where its library allows),
// the file made for a page, and the program's going away.
#pragma once

#include "Cancel.h"
#include "WorkerProtocol.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class JobRunner {
public:
    // Starts the job thread. With `confined` false (the kernel refused the
    // confinement) every job is answered with a failure and never run.
    explicit JobRunner(bool confined);
    // Never returns while a job runs: the process ends by
    // ConverterProcess::leave instead.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Queues `job`, whose descriptors are its own and are closed once it
    // has answered. The program sends the next job as soon as it has an
    // answer, which may be before the thread has quite let go of the last.
    void submit(WorkerProtocol::Job job);
    // Sets the cancel flag of job `id`, should it be queued or running.
    void cancel(qint64 id);
    // The program's answer to a page's NeedOutput, with its descriptor (-1:
    // none), which is closed unless the job still waits for it.
    void deliver(const WorkerProtocol::OutputFile& file, int fd);
    // The program has gone: the running job is cancelled and no other runs.
    // Returns once the thread is idle, or false after `grace`.
    bool stopAll(std::chrono::milliseconds grace);

private:
    struct Queued {
        WorkerProtocol::Job job;
        std::shared_ptr<CancelFlag> cancel;
    };

    void loop();
    void runOne(const Queued& queued);
    // Asks the program for the page file `name` of job `id` and waits for
    // it; -1 when it could not be made or the program has gone.
    int askForFile(qint64 id, const QString& name);

    const bool confined_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;  // guarded by lock_, as are the four below
    std::optional<Queued> running_;
    bool gone_ = false;
    std::optional<std::pair<qint64, QString>> awaited_;
    std::optional<int> delivered_;
    std::thread thread_;
};
