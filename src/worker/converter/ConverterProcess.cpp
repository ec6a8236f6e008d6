// The converter's channel, private temporary folder and ways to end.
#include "ConverterProcess.h"

#include <QDir>
#include <QFile>

#include <unistd.h>
#include <cstdlib>
#include <mutex>

namespace ConverterProcess {

namespace {

// Writing one line can take several sends; the lock keeps lines from different threads from
// mixing.
std::mutex sendLock;
WorkerProtocol::LineChannel* channel = nullptr;

QString tempDir;

}  // namespace

void useChannel(WorkerProtocol::LineChannel* lines) {
    channel = lines;
}

void send(const WorkerProtocol::Reply& reply) {
    std::lock_guard guard(sendLock);
    channel->write(WorkerProtocol::toJson(reply));
}

void makePrivateTempDir() {
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/tovira-worker-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    ::setenv("TMPDIR", pattern.constData(), 1);
    // Set only on success, so an empty value tells leave() and dieOf() that there is nothing to
    // remove.
    tempDir = QFile::decodeName(pattern);
}

const QString& privateTempDir() {
    return tempDir;
}

[[noreturn]] void leave(int status) {
    if (!tempDir.isEmpty())
        QDir(tempDir).removeRecursively();
    ::_exit(status);
}

}  // namespace ConverterProcess
