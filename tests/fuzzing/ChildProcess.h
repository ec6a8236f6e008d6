// Runs a piece of a test in a forked child process, so that a crash, a hang
// or a runaway allocation in an engine ends that child and becomes a failed
// check instead of taking the whole test down.
//
// The child runs `work`, sends its text back through a pipe and leaves with
// _exit (no destructors, no leak report of the copied parent state). The
// parent waits at most `timeout`, then kills it. An address-space limit, when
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

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<long long>(left.count(), 1000)));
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
