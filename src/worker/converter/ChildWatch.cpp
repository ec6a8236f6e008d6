// The converter's watch over a job's child: the program's lines read while
// the child runs, and the converter's end when the child's was abnormal.
#include "ChildWatch.h"

#include "ConverterProcess.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace ChildWatch {

namespace {

using Clock = std::chrono::steady_clock;
using WorkerProtocol::LineChannel;

// How long a cancelled child has to stop once the program has gone.
constexpr auto leaveGrace = std::chrono::seconds(10);

// Whether the child has ended, reaping it if so.
bool ended(pid_t child, int* status) {
    pid_t reaped;
    do {
        reaped = ::waitpid(child, status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    return reaped == child || (reaped < 0 && errno == ECHILD);
}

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

}  // namespace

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
        ConverterProcess::leave(0);
    if (WIFSIGNALED(status))
        ConverterProcess::dieOf(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        ConverterProcess::leave(WEXITSTATUS(status));
    return next;
}

}  // namespace ChildWatch
