// Runs a piece of a test in a forked child process, so that a crash, a hang
// or a runaway allocation in an engine ends that child and becomes a failed
// check instead of taking the whole test down.
//
// The child runs `work`, sends its text back through a pipe and leaves with
// _exit (no destructors, no leak report of the copied parent state). The
// parent kills it once it has run for `timeout` and used as much processor
// time, or once it has run for `stalledFactor` times `timeout` whatever it
// used: on a loaded machine a busy child gets a small share of a processor,
// so wall time alone would call slow work a hang, while a child that loops
// is still stopped after `timeout`, and one that waits on nothing after the
// longer bound. An address-space limit, when
// given, is set in the child before `work` runs; builds with AddressSanitizer
// or ThreadSanitizer reserve terabytes of shadow memory up front and cannot
// run under one, so there the limit is skipped and only the child's peak
// resident size (always measured) bounds its memory.
//
// Fork from a parent that has not started the image, PDF or video libraries
// (their worker threads do not survive a fork); the child starts them itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOVIRA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOVIRA_TEST_SANITIZED 1
#endif
#endif
#ifndef TOVIRA_TEST_SANITIZED
#define TOVIRA_TEST_SANITIZED 0
#endif

namespace ChildProcess {

inline constexpr bool sanitized = TOVIRA_TEST_SANITIZED != 0;

struct Result {
    enum class End { exited, signalled, timedOut };
    End end = End::exited;
    int code = 0;        // exit code or signal number
    QByteArray output;   // what `work` returned
    qint64 peakKiB = 0;  // the child's largest resident size

    bool ok() const { return end == End::exited && code == 0; }
    // "exit 3", "signal 6", "no end after the time bound"
    QString describe() const {
        switch (end) {
            case End::exited:
                return QStringLiteral("exit %1").arg(code);
            case End::signalled:
                return QStringLiteral("signal %1").arg(code);
            case End::timedOut:
                return QStringLiteral("no end after the time bound");
        }
        return {};
    }
};

inline constexpr int stalledFactor = 4;

// The processor time the process `pid` has used so far, all its threads
// together; nothing when it cannot be read.
inline std::optional<std::chrono::milliseconds> processorTime(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0)
        return std::nullopt;
    return std::chrono::milliseconds(qint64(used.tv_sec) * 1000 + used.tv_nsec / 1'000'000);
}

inline Result run(const std::function<QByteArray()>& work, std::chrono::milliseconds timeout,
                  qint64 addressSpaceLimit = 0) {
    Result result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.end = Result::End::exited;
        result.code = -1;
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Qt Test's crash handler would dump the parent's state through gdb;
        // the child just dies of its signal, which the parent reports.
        for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            std::signal(signal, SIG_DFL);
        if (addressSpaceLimit > 0 && !sanitized) {
            const rlimit limit{rlim_t(addressSpaceLimit), rlim_t(addressSpaceLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        int code = 0;
        QByteArray out;
        try {
            out = work();
        } catch (...) {
            out = "an exception left the child";
            code = 3;
        }
        for (qsizetype done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.constData() + done, size_t(out.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        _exit(code);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        result.code = -1;
        return result;
    }

    const auto start = std::chrono::steady_clock::now();
    bool timedOut = false;
    for (;;) {
        const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (ran >= timeout * stalledFactor) {
            timedOut = true;
            break;
        }
        if (ran >= timeout) {
            // Unreadable processor time counts as spent: the bound is then
            // the wall time alone.
            if (processorTime(pid).value_or(ran) >= timeout) {
                timedOut = true;
                break;
            }
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 250);
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;  // the child closed its end: it is leaving
        result.output.append(buffer, n);
    }
    close(fds[0]);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peakKiB = usage.ru_maxrss;
    if (timedOut) {
        result.end = Result::End::timedOut;
    } else if (WIFSIGNALED(status)) {
        result.end = Result::End::signalled;
        result.code = WTERMSIG(status);
    } else {
        result.end = Result::End::exited;
        result.code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace ChildProcess
