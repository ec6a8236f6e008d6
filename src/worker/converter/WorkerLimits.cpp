// Resource limits and out-of-memory detection of the converter process.
#include "WorkerLimits.h"

#include "WorkerProtocol.h"

#include <glib.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace WorkerLimits {

namespace {

std::atomic<bool> allocationFailed{false};

void setLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

// GLib aborts after a failed g_malloc, with an error whose text names the
// failed allocation; every other message keeps GLib's usual output.
GLogWriterOutput logWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                           gpointer data) {
    if (level & G_LOG_LEVEL_ERROR) {
        for (gsize i = 0; i < count; ++i) {
            if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
                std::strstr(static_cast<const char*>(fields[i].value), "failed to allocate")) {
                ::_exit(WorkerProtocol::memoryLimitExitCode);
            }
        }
    }
    return g_log_writer_default(level, fields, count, data);
}

// How readily the kernel ends this process when memory runs out, from 0
// (as the window) to 1000 (first).
void setOutOfMemoryScore(int score) {
    if (FILE* file = std::fopen("/proc/self/oom_score_adj", "w")) {
        std::fprintf(file, "%d", score);
        std::fclose(file);
    }
}

}  // namespace

void applyProcessLimits(qint64 addressSpace) {
    setLimit(RLIMIT_CORE, 0, 0);
    // When the machine runs out of memory, the kernel ends this process
    // rather than the window.
    setOutOfMemoryScore(900);
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
#ifndef TOVIRA_SANITIZED_BUILD
    // Sanitizer builds reserve terabytes of shadow memory at start-up, so they
    // cannot run under an address-space limit.
    if (addressSpace > 0)
        setLimit(RLIMIT_AS, rlim_t(addressSpace), rlim_t(addressSpace));
#else
    (void)addressSpace;
#endif
}

void takeLowestPriority() {
    // A thumbnail is cheaper to lose than a conversion under way.
    setOutOfMemoryScore(1000);
    const sched_param none{};
    if (::sched_setscheduler(0, SCHED_IDLE, &none) != 0)
        ::setpriority(PRIO_PROCESS, 0, 19);
}

void installMemoryHooks() {
    std::set_new_handler([] {
        allocationFailed.store(true);
        throw std::bad_alloc();
    });
    g_log_set_writer_func(logWriter, nullptr, nullptr);
}

bool memoryLimitHit() {
    return allocationFailed.load();
}

void clearMemoryLimitHit() {
    allocationFailed.store(false);
}

}  // namespace WorkerLimits
