// The converter's Landlock rules; see WorkerLandlock.h.
//
// Debian 12's kernel headers know Landlock up to ABI 2: what later versions
// added (truncate, device ioctls, TCP, scopes) is defined here where
// missing, and each right is asked for only where the running kernel's ABI
// knows it.
#include "WorkerLandlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <string_view>

#ifndef __NR_landlock_create_ruleset
#define __NR_landlock_create_ruleset 444
#endif
#ifndef __NR_landlock_add_rule
#define __NR_landlock_add_rule 445
#endif
#ifndef __NR_landlock_restrict_self
#define __NR_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace WorkerLandlock {

namespace {

// struct landlock_ruleset_attr as of ABI 6; older kernels are given only the
// fields they know.
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

struct PathBeneath {
    uint64_t allowedAccess;
    int32_t parentFd;
} __attribute__((packed));

constexpr uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Libraries loaded later are mapped, not executed; a program could only be
// started were the system call filter to allow it.
constexpr uint64_t system = read | LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t writable = read | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                              LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_DIR |
                              LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                              LANDLOCK_ACCESS_FS_REFER;
// Rights a rule on a file (rather than a folder) may carry.
constexpr uint64_t fileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                LANDLOCK_ACCESS_FS_IOCTL_DEV;

// Every file system right the ABI knows.
uint64_t fsRights(int abi) {
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        rights |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return rights;
}

// What the libraries read beneath the root: their files, configuration,
// caches, and what the C library and the codecs ask of the kernel.
const char* const systemFolders[] = {
    "/usr",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/bin",
    "/sbin",
    "/etc",
    "/opt",
    "/sys",
    "/var/cache/fontconfig",
    "/proc/self",
    "/proc/sys",
    "/proc/cpuinfo",
    "/proc/meminfo",
    "/proc/stat",
    "/dev/null",
    "/dev/zero",
    "/dev/urandom",
    "/dev/random",
};

class Ruleset {
public:
    Ruleset(int abi) : rights_(fsRights(abi)) {
        RulesetAttr attr{rights_, 0, 0};
        size_t size = sizeof attr.handledAccessFs;
        if (abi >= 4) {
            attr.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
            size += sizeof attr.handledAccessNet;
        }
        if (abi >= 6) {
            attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
            size += sizeof attr.scoped;
        }
        fd_ = int(::syscall(__NR_landlock_create_ruleset, &attr, size, 0U));
    }
    ~Ruleset() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Ruleset(const Ruleset&) = delete;
    Ruleset& operator=(const Ruleset&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Allows `access` beneath what `fd` names (a folder, or just a file).
    bool allow(int fd, uint64_t access) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return false;
        access &= rights_;
        if (!S_ISDIR(st.st_mode))
            access &= fileRights;
        if (access == 0)
            return true;
        const PathBeneath rule{access, fd};
        return ::syscall(__NR_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0U) == 0;
    }

    // The same for a path; one that does not exist needs no rule.
    bool allow(const char* path, uint64_t access) {
        const int fd = ::open(path, O_PATH | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR;
        const bool added = allow(fd, access);
        ::close(fd);
        return added;
    }

    bool restrictSelf() {
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
               ::syscall(__NR_landlock_restrict_self, fd_, 0U) == 0;
    }

private:
    uint64_t rights_;
    int fd_ = -1;
};

}  // namespace

int abi() {
    const long version =
        ::syscall(__NR_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? int(version) : 0;
}

bool confine(const QByteArray& tempDir, const std::vector<QByteArray>& ownFiles) {
    const int version = abi();
    if (version <= 0)
        return false;
    Ruleset rules(version);
    if (!rules.valid())
        return false;
    bool ok = true;
    for (const char* folder : systemFolders) {
        // /dev/null is where libraries throw away what they write.
        const bool sink = std::string_view(folder) == "/dev/null";
        ok = ok && rules.allow(folder, sink ? read | LANDLOCK_ACCESS_FS_WRITE_FILE : system);
    }
    for (const QByteArray& file : ownFiles)
        ok = ok && rules.allow(file.constData(), LANDLOCK_ACCESS_FS_READ_FILE);
    if (!tempDir.isEmpty())
        ok = ok && rules.allow(tempDir.constData(), writable);
    return ok && rules.restrictSelf();
}

}  // namespace WorkerLandlock
