// The converter's test hooks; see TestHooks.h.
#include "TestHooks.h"

#include "Lang.h"
#include "OutputNaming.h"
#include "SafeOutput.h"

#include <QFileInfo>

#include <QFile>

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace TestHooks {

namespace {

PendingOutput partialOutput(const WorkerProtocol::Job& job) {
    // A split writes into a folder; every other job names its file. The
    // file has a name, as on a file system without nameless files, so that
    // the tests see the engine at work and the program's clean-up after a
    // dead converter is exercised.
    const bool folder = job.op == WorkerProtocol::Op::split;
    const QFileInfo to(job.to);
    PendingOutput output(QUrl::fromLocalFile(folder ? job.to : to.absolutePath()),
                         folder ? QStringLiteral("part") : to.completeBaseName(),
                         folder ? QStringLiteral("pdf") : to.suffix(),
                         PendingOutput::Storage::named);
    output.writeAll(QByteArray(4096, 'x'));
    return output;
}

// Where hog-glib keeps its blocks, so that no allocation is optimised away.
gpointer volatile lastBlock = nullptr;

[[noreturn]] void sleepForever() {
    for (;;)
        ::pause();
}

// Tries to read what is not the job's: "secret.txt" beside the source (the
// test makes it) and the listing of the home folder. Refused, the hook ends
// the converter as an exploit that cannot go on would; read, it reports the
// escape.
void readOtherFiles(const WorkerProtocol::Job& job) {
    const QByteArray secret =
        QFile::encodeName(QFileInfo(job.inputs.value(0)).absolutePath() + "/secret.txt");
    const int file = ::open(secret.constData(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (file >= 0 && ::read(file, &byte, 1) >= 0)
        throw ConvertError(QStringLiteral("escaped: read ") + QFile::decodeName(secret));
    if (file < 0 && errno != EACCES)
        throw ConvertError(QStringLiteral("no secret.txt beside the source: %1").arg(errno));
    const QByteArray home = qgetenv("HOME");
    const int folder = home.isEmpty() ? -1 : ::open(home.constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0)
        throw ConvertError(QStringLiteral("escaped: listed ") + QFile::decodeName(home));
    std::abort();
}

// The hook the job's first source names, when hooks are enabled.
QString hookOf(const WorkerProtocol::Job& job) {
    static const bool enabled = qEnvironmentVariableIntValue("TOVIRA_WORKER_TEST_HOOKS") == 1;
    const QString name = QFileInfo(job.inputs.value(0)).fileName();
    const qsizetype marker = name.indexOf(QLatin1String(".test-hook."));
    if (!enabled || marker <= 0)
        return {};
    return name.left(marker);
}

}  // namespace

bool refuseFilter(const WorkerProtocol::Job& job) {
    return hookOf(job) == QLatin1String("no-filter");
}

void runIfAsked(const WorkerProtocol::Job& job, const CancelFlag& cancel) {
    const QString hook = hookOf(job);
    if (hook.isEmpty() || hook == QLatin1String("no-filter"))
        return;

    // A thumbnail job has no destination to leave anything in.
    std::optional<PendingOutput> partial;
    if (job.op != WorkerProtocol::Op::thumbnail)
        partial = partialOutput(job);
    if (hook == QLatin1String("crash"))
        std::abort();
    if (hook == QLatin1String("hang"))
        sleepForever();
    if (hook == QLatin1String("spin")) {
        volatile unsigned long counter = 0;
        for (;;)
            counter = counter + 1;
    }
    if (hook == QLatin1String("hog")) {
        std::vector<std::unique_ptr<char[]>> blocks;
        blocks.reserve(1 << 16);
        for (;;)
            blocks.emplace_back(new char[64 << 20]);
    }
    if (hook == QLatin1String("hog-glib")) {
        for (;;)
            lastBlock = g_malloc(64 << 20);
    }
    // Ways out that the converter's system call filter closes: each ends the
    // converter. Should one work, the job fails with a text of its own.
    if (hook == QLatin1String("network")) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0)
            ::close(fd);
        throw ConvertError(QStringLiteral("escaped: a network socket was made or refused"));
    }
    if (hook == QLatin1String("program")) {
        pid_t pid = -1;
        char program[] = "/bin/true";
        char* argv[] = {program, nullptr};
        char* envp[] = {nullptr};
        const int spawned = ::posix_spawn(&pid, program, nullptr, nullptr, argv, envp);
        throw ConvertError(QStringLiteral("escaped: posix_spawn gave %1").arg(spawned));
    }
    if (hook == QLatin1String("files"))
        readOtherFiles(job);
    if (hook == QLatin1String("source-name")) {
        // The job's own source, by its name: the engines must get by with
        // the descriptor they were handed.
        const int file =
            ::open(QFile::encodeName(job.inputs.value(0)).constData(), O_RDONLY | O_CLOEXEC);
        if (file >= 0)
            throw ConvertError(QStringLiteral("escaped: opened the source by its name"));
        if (errno != EACCES)
            throw ConvertError(QStringLiteral("source not refused: %1").arg(errno));
    }
    if (hook == QLatin1String("slow")) {
        while (!cancel.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw ConvertCancelled();
    }
}

}  // namespace TestHooks
