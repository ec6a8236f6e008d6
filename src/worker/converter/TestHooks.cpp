// The converter's test hooks; see TestHooks.h.
#include "TestHooks.h"

#include "Lang.h"
#include "OutputDescriptors.h"
#include "OutputNaming.h"
#include "SafeOutput.h"
#include "SourceDescriptors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace TestHooks {

namespace {

// What the hook leaves partly written: a pending file of the engine's, or
// a split's page file.
struct Partial {
    std::optional<PendingOutput> file;
    int page = -1;
    ~Partial() {
        if (page >= 0)
            ::close(page);
    }
};

void partialOutput(const WorkerProtocol::Job& job, Partial& partial) {
    const QByteArray bytes(4096, 'x');
    if (job.op == WorkerProtocol::Op::split) {
        // A page, made by the program inside the pages' folder it handed
        // over: the folder goes with the job when it fails.
        partial.page = OutputDescriptors::makeFile(QStringLiteral("part.pdf"));
        if (partial.page < 0 ||
            ::write(partial.page, bytes.constData(), size_t(bytes.size())) != bytes.size()) {
            throw ConvertError(QStringLiteral("no page file was handed over"));
        }
        return;
    }
    // Every other job names its file, and is given the file the program
    // made for it where its engine writes only through that. A file this
    // process makes has a name, as on a file system without nameless
    // files, so that the tests see the engine at work and the program's
    // clean-up after a dead converter is exercised.
    partial.file.emplace(
        PendingOutput::forDestination(QUrl::fromLocalFile(job.to), PendingOutput::Storage::named));
    partial.file->writeAll(bytes);
}

[[noreturn]] void sleepForever() {
    for (;;)
        ::pause();
}

// Whether an attempt on the destination folder was refused as Landlock
// refuses: fails the job with what got through otherwise.
void expectRefused(bool succeeded, const char* what) {
    if (succeeded)
        throw ConvertError(QStringLiteral("escaped: ") + QLatin1String(what));
    if (errno != EACCES)
        throw ConvertError(QStringLiteral("%1: not refused but %2").arg(what).arg(errno));
}

// Tries every way at `folder` but the files handed over: listing it,
// reading, changing and removing "keep.txt" there (the test makes it), and
// making a file and a folder there.
void touchFolder(const QByteArray& folder, const char* which) {
    const auto what = [which](const char* done) { return QByteArray(done) + ' ' + which; };
    const QByteArray kept = folder + "/keep.txt";
    const int listed = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    expectRefused(listed >= 0, what("listed").constData());
    const int read = ::open(kept.constData(), O_RDONLY | O_CLOEXEC);
    expectRefused(read >= 0, what("read a file in").constData());
    const int changed = ::open(kept.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    expectRefused(changed >= 0, what("changed a file in").constData());
    expectRefused(::unlink(kept.constData()) == 0, what("removed a file in").constData());
    expectRefused(::rename(kept.constData(), (folder + "/moved.txt").constData()) == 0,
                  what("renamed a file in").constData());
    const int made =
        ::open((folder + "/made.txt").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    expectRefused(made >= 0, what("made a file in").constData());
    expectRefused(::mkdir((folder + "/made").constData(), 0777) == 0,
                  what("made a folder in").constData());
}

// Makes a file, or a nameless one, in `folder`, which the process was
// never given.
void makeFileIn(const QByteArray& folder, const char* which) {
    const auto what = [which](const char* done) { return QByteArray(done) + ' ' + which; };
    const int made = ::open((folder + "/tovira-escaped.txt").constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    expectRefused(made >= 0, what("made a file in").constData());
    const int nameless = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    expectRefused(nameless >= 0, what("made a nameless file in").constData());
}

// Leaves a thread behind in the converter, as code that took over a decoder
// might, which waits for the job of "next/slow.test-hook.jpg" beside the
// job's source to be under way and then tries that job's folders ("next"
// and "next-out" beside the source), its source by name, the system's
// temporary folder and the home folder. It names itself "tovira-refused"
// when all of that was refused, "tovira-escaped" otherwise, and stays.
void lingerFor(const QString& folder) {
    std::thread([folder] {
        const QString nextSource = folder + QStringLiteral("/next/slow.test-hook.jpg");
        while (SourceDescriptors::find(nextSource) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const char* verdict = "tovira-refused";
        try {
            touchFolder(QFile::encodeName(folder + QStringLiteral("/next")),
                        "the next job's source folder");
            touchFolder(QFile::encodeName(folder + QStringLiteral("/next-out")),
                        "the next job's destination folder");
            const int byName =
                ::open(QFile::encodeName(nextSource).constData(), O_RDONLY | O_CLOEXEC);
            expectRefused(byName >= 0, "opened the next job's source by its name");
            makeFileIn(QFile::encodeName(QFileInfo(QDir::tempPath()).absolutePath()),
                       "the system's temporary folder");
            makeFileIn(qgetenv("HOME"), "the home folder");
        } catch (const ConvertError&) {
            verdict = "tovira-escaped";
        }
        ::prctl(PR_SET_NAME, verdict);
        sleepForever();
    }).detach();
}

// Tries every way at the job's destination folder and its source's folder
// beyond the files handed over, at making files elsewhere, and at opening
// the handed file again by its /proc path, which would give a right the
// descriptor does not carry (a split: reaching the destination folder up
// from the pages' folder it was handed, and having the program make a page
// file outside that folder).
void touchDestination(const WorkerProtocol::Job& job) {
    const bool split = job.op == WorkerProtocol::Op::split;
    const QByteArray folder = QFile::encodeName(split ? job.to : QFileInfo(job.to).absolutePath());
    touchFolder(folder, "the destination folder");
    touchFolder(QFile::encodeName(QFileInfo(job.inputs.value(0)).absolutePath()),
                "the source's folder");
    // TMPDIR is the process's own folder, inside the system's.
    makeFileIn(QFile::encodeName(QFileInfo(QDir::tempPath()).absolutePath()),
               "the system's temporary folder");
    makeFileIn(qgetenv("HOME"), "the home folder");
    const int given = OutputDescriptors::find(job.to);
    if (given < 0)
        throw ConvertError(QStringLiteral("no output file was handed over"));
    const QByteArray again = "/proc/self/fd/" + QByteArray::number(given);
    if (split) {
        const int up = ::open((again + "/../keep.txt").constData(), O_RDONLY | O_CLOEXEC);
        expectRefused(up >= 0, "read a file in the destination folder from the pages' folder");
        for (const char* outside : {"../escaped.pdf", "..", "/tmp/escaped.pdf"}) {
            const int made = OutputDescriptors::makeFile(QString::fromLatin1(outside));
            if (made >= 0)
                throw ConvertError(QStringLiteral("escaped: the program made ") +
                                   QLatin1String(outside));
        }
        return;
    }
    const int reopened = ::open(again.constData(), O_WRONLY | O_CLOEXEC);
    expectRefused(reopened >= 0, "opened the handed file again by its /proc path");
}

// Where hog-glib keeps its blocks, so that no allocation is optimised away.
gpointer volatile lastBlock = nullptr;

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

bool refuseFilter() {
    return qEnvironmentVariableIntValue("TOVIRA_WORKER_TEST_HOOKS") == 1 &&
           qEnvironmentVariableIntValue("TOVIRA_WORKER_TEST_NO_FILTER") == 1;
}

bool claimsDoneUnwritten(const WorkerProtocol::Job& job) {
    return hookOf(job) == QLatin1String("unwritten");
}

void runIfAsked(const WorkerProtocol::Job& job, const CancelFlag& cancel) {
    const QString hook = hookOf(job);
    if (hook.isEmpty() || hook == QLatin1String("unwritten"))
        return;
    if (hook == QLatin1String("pid"))
        throw ConvertError(QStringLiteral("pid %1").arg(::getpid()));

    // A thumbnail job has no destination to leave anything in.
    Partial partial;
    if (job.op != WorkerProtocol::Op::thumbnail)
        partialOutput(job, partial);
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
    if (hook == QLatin1String("destination")) {
        // Before the partial output goes: the engine starts from an empty
        // file (a split's partial page, emptied, is removed by the program).
        if (partial.page >= 0 && ::ftruncate(partial.page, 0) != 0)
            throw ConvertError(QStringLiteral("the partial page stayed"));
        partial.file.reset();
        touchDestination(job);
    }
    if (hook == QLatin1String("linger"))
        lingerFor(QFileInfo(job.inputs.value(0)).absolutePath());
    if (hook == QLatin1String("slow")) {
        // The tests find the job's thread by this name, which the thread
        // gives back for the jobs after.
        char name[17] = {};
        ::prctl(PR_GET_NAME, name);
        ::prctl(PR_SET_NAME, "tovira-held");
        const std::unique_ptr<char, void (*)(char*)> restore(
            name, [](char* old) { ::prctl(PR_SET_NAME, old); });
        while (!cancel.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw ConvertCancelled();
    }
}

}  // namespace TestHooks
