// Starting, ending and reaping the converter process, with POSIX calls
// rather than QProcess: the process outlives the threads that talk to it,
// and QProcess belongs to the thread that made it.
#include "WorkerProcess.h"

#include "WorkerReply.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace {

WorkerProcess::End endFrom(int status) {
    if (WIFSIGNALED(status))
        return {true, WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

// The program's environment, with glibc's malloc kept to two arenas: each
// arena reserves address space of its own, and the converter's address space
// is bounded.
std::vector<QByteArray> workerEnvironment() {
    std::vector<QByteArray> env;
    static const char arenas[] = "MALLOC_ARENA_MAX=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, arenas, sizeof arenas - 1) != 0)
            env.emplace_back(*entry);
    }
    env.emplace_back("MALLOC_ARENA_MAX=2");
    return env;
}

// The folder the converter made for its libraries' temporary files, as it
// named it; anything else is never removed.
bool isWorkerTempDir(const QString& path) {
    const QFileInfo info(path);
    return info.isAbsolute() && info.fileName().startsWith(QLatin1String("tovira-worker-")) &&
           QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(QDir::tempPath());
}

}  // namespace

WorkerProcess::WorkerProcess(pid_t pid, int fd) : pid_(pid), fd_(fd), channel_(fd) {}

std::unique_ptr<WorkerProcess> WorkerProcess::start(const QString& program, qint64 addressSpace,
                                                    bool lowestPriority,
                                                    std::chrono::milliseconds readyTimeout) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDOUT_FILENO);
    if (qEnvironmentVariableIntValue("TOVIRA_WORKER_LOG") != 1)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Signals the program ignores or blocks (SIGPIPE, say) are not passed on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    QByteArray path = QFile::encodeName(program);
    QByteArray option("--address-space");
    QByteArray limit = QByteArray::number(addressSpace);
    QByteArray lowest("--lowest-priority");
    char* argv[] = {path.data(), option.data(), limit.data(),
                    lowestPriority ? lowest.data() : nullptr, nullptr};
    std::vector<QByteArray> env = workerEnvironment();
    std::vector<char*> envp;
    for (QByteArray& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(sockets[1]);
    if (spawned != 0) {
        ::close(sockets[0]);
        return nullptr;
    }

    std::unique_ptr<WorkerProcess> process(new WorkerProcess(pid, sockets[0]));
    QJsonObject line;
    if (process->channel_.read(int(readyTimeout.count()), &line) !=
        WorkerProtocol::LineChannel::Read::line) {
        return nullptr;  // the destructor ends it
    }
    const std::optional<WorkerProtocol::Reply> reply = WorkerProtocol::replyFromJson(line);
    const auto* ready = reply ? std::get_if<WorkerProtocol::Ready>(&*reply) : nullptr;
    if (!ready || ready->version != WorkerProtocol::version)
        return nullptr;
    if (isWorkerTempDir(ready->tempDir))
        process->tempDir_ = ready->tempDir;
    return process;
}

WorkerProcess::~WorkerProcess() {
    ::close(fd_);
    if (!end_) {
        // An idle converter leaves as soon as its socket closes.
        for (int i = 0; i < 100 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!end_)
            kill();
    }
    removeTempDir();
}

bool WorkerProcess::running() {
    if (end_)
        return false;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
        end_ = reaped == pid_ ? endFrom(status) : End{true, SIGKILL};
        return false;
    }
    return true;
}

qint64 WorkerProcess::residentBytes() const {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid_));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

std::optional<std::chrono::milliseconds> WorkerProcess::processorTime() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The name in brackets may hold spaces and brackets itself; the fields
    // counted are those after its last bracket, from the state (the third).
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    if (name < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(name + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    bool userRead = false;
    bool systemRead = false;
    const qint64 ticks = fields[11].toLongLong(&userRead) + fields[12].toLongLong(&systemRead);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!userRead || !systemRead || perSecond <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(ticks * 1000 / perSecond);
}

WorkerProcess::End WorkerProcess::kill() {
    if (!end_) {
        // The whole group: the converter starts no programs, but a library
        // might.
        if (::kill(-pid_, SIGKILL) != 0)
            ::kill(pid_, SIGKILL);
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(pid_, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        end_ = reaped == pid_ ? endFrom(status) : End{true, SIGKILL};
    }
    removeTempDir();
    return *end_;
}

WorkerProcess::End WorkerProcess::reap() {
    // The socket closes as the process ends; the kernel may take a moment
    // to report the end.
    for (int i = 0; i < 200 && running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return kill();
}

void WorkerProcess::removeTempDir() {
    if (!tempDir_.isEmpty())
        QDir(tempDir_).removeRecursively();
    tempDir_.clear();
}
