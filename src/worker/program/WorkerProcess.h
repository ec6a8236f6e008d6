// One running converter process (tovira-worker), seen from the program: how
// it is started, spoken to, and ended.
//
// Used by one thread at a time (WorkerClient holds a lock around every use).
#pragma once

#include "WorkerProtocol.h"

#include <QString>

#include <sys/types.h>
#include <chrono>
#include <memory>
#include <optional>

class WorkerProcess {
public:
    // How a process ended: its exit status, or the signal that ended it.
    struct End {
        bool signaled = false;
        int code = 0;  // the exit status, or the signal number
    };

    // Starts `program` in a process group of its own (so that a terminal's
    // interrupt reaches the program, which then cancels in order) with a
    // socket as its standard input and output, and waits for it to say it
    // is ready; with `lowestPriority` it runs, with its jobs, at the lowest
    // CPU priority. Nothing when it cannot be started, speaks another
    // protocol version or does not answer within `readyTimeout`.
    static std::unique_ptr<WorkerProcess> start(const QString& program, qint64 addressSpace,
                                                bool lowestPriority,
                                                std::chrono::milliseconds readyTimeout);

    // Ends the process if it still runs (closing its socket first, so that
    // an idle one leaves by itself) and removes its temporary folder.
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return pid_; }
    WorkerProtocol::LineChannel& channel() { return channel_; }

    // False once the process has ended (it is then reaped).
    bool running();
    // Its resident memory in bytes; 0 when it cannot be read.
    qint64 residentBytes() const;
    // The processor time it has used so far, all its threads together, in
    // the kernel's clock ticks' resolution; nothing when it cannot be read.
    std::optional<std::chrono::milliseconds> processorTime() const;
    // Ends the process at once (SIGKILL), reaps it and removes its temporary
    // folder; reports how it ended, which may be by some other cause when it
    // was already dying.
    End kill();
    // For a process whose socket closed: waits briefly for it to end, kills
    // it when it does not, and removes its temporary folder.
    End reap();

private:
    WorkerProcess(pid_t pid, int fd);
    void removeTempDir();

    pid_t pid_;
    int fd_;
    WorkerProtocol::LineChannel channel_;
    QString tempDir_;
    std::optional<End> end_;
};
