// The converter's seccomp filter; see WorkerSandbox.h.
#include "WorkerSandbox.h"

#include <seccomp.h>

#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace WorkerSandbox {

namespace {

// Calls that end the process: nothing a converter does needs them, and each
// is a way for code that took over a decoder to reach further.
const int endsTheProcess[] = {
    // other programs
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
    // other processes
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(pidfd_getfd),
    SCMP_SYS(kcmp),
    // the network (a socket of another family ends it below)
    SCMP_SYS(bind),
    SCMP_SYS(listen),
    SCMP_SYS(accept),
    SCMP_SYS(accept4),
    // the machine
    SCMP_SYS(mount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(init_module),
    SCMP_SYS(finit_module),
    SCMP_SYS(delete_module),
    SCMP_SYS(kexec_load),
    SCMP_SYS(kexec_file_load),
    SCMP_SYS(reboot),
    SCMP_SYS(swapon),
    SCMP_SYS(swapoff),
    SCMP_SYS(acct),
    SCMP_SYS(settimeofday),
    SCMP_SYS(clock_settime),
    SCMP_SYS(clock_adjtime),
    SCMP_SYS(adjtimex),
    SCMP_SYS(syslog),
    SCMP_SYS(quotactl),
    SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    SCMP_SYS(iopl),
    SCMP_SYS(ioperm),
    SCMP_SYS(personality),
    SCMP_SYS(vhangup),
    // kernel interfaces with a long record of holes
    SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(userfaultfd),
    SCMP_SYS(keyctl),
    SCMP_SYS(add_key),
    SCMP_SYS(request_key),
    SCMP_SYS(io_uring_setup),
    SCMP_SYS(io_uring_enter),
    SCMP_SYS(io_uring_register),
    SCMP_SYS(fanotify_init),
    SCMP_SYS(lookup_dcookie),
};

}  // namespace

bool enter() {
    const scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        std::fputs("tovira-worker: no system call filter (seccomp unavailable)\n", stderr);
        return false;
    }
    int failed = 0;
    const auto rule = [&](uint32_t action, int call, unsigned count = 0,
                          scmp_arg_cmp condition = {}) {
        const int result = count == 0 ? seccomp_rule_add(filter, action, call, 0)
                                      : seccomp_rule_add(filter, action, call, 1, condition);
        // A call this architecture does not have needs no rule.
        if (result != 0 && result != -EDOM && result != -EFAULT)
            ++failed;
    };
#ifdef TOVIRA_SANITIZED_BUILD
    // The leak checker stops the process at its end from a helper task that
    // it clones untraced and that traces the threads; in test builds with
    // it, ptrace and such a clone stay open.
    constexpr bool leakChecker = true;
#else
    constexpr bool leakChecker = false;
#endif
    for (const int call : endsTheProcess) {
        if (!(leakChecker && call == SCMP_SYS(ptrace)))
            rule(SCMP_ACT_KILL_PROCESS, call);
    }

    // Threads, yes; a new process, no (posix_spawn and fork come through
    // clone too).
    const scmp_datum_t allowedClones = leakChecker ? CLONE_THREAD | CLONE_UNTRACED : CLONE_THREAD;
    rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, allowedClones, 0));
    // clone3 keeps its flags in memory, out of a filter's sight; refused as
    // unknown, it makes the C library fall back to clone.
    rule(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));

    // Any socket but a local one ends the process; local ones are refused,
    // as are new connections on the socket the converter already has.
    rule(SCMP_ACT_KILL_PROCESS, SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(socketpair));
    rule(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(connect));

    // Signals for this process only (abort() sends itself one).
    const auto self = scmp_datum_t(::getpid());
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tkill));
    rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(pidfd_open));

    // Every thread, also those the libraries started while loading.
    seccomp_attr_set(filter, SCMP_FLTATR_CTL_TSYNC, 1);
    const bool loaded = failed == 0 && seccomp_load(filter) == 0;
    seccomp_release(filter);
    if (!loaded)
        std::fputs("tovira-worker: no system call filter (the kernel refused it)\n", stderr);
    return loaded;
}

}  // namespace WorkerSandbox
