// Whether a process, or any process below it, has a file open in a folder:
// how the tests see that a conversion is writing, whether its output is a
// hidden temporary file or a file without a name (which shows in /proc as
// "<folder>/#<inode> (deleted)" and nowhere in the folder itself).
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

namespace OpenFiles {

inline QList<pid_t> withDescendants(pid_t root) {
    QList<pid_t> pids{root};
    for (qsizetype i = 0; i < pids.size(); ++i) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pids[i]);
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks + u'/' + task + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& child : children.readAll().split(' ')) {
                if (const pid_t pid = child.trimmed().toInt(); pid > 0)
                    pids << pid;
            }
        }
    }
    return pids;
}

// True when `root` or a process below it holds a file open for writing in
// `folder`: a hidden temporary file or a file without a name. Sources, which
// are only read, do not count.
inline bool writingIn(pid_t root, const QString& folder) {
    const QString prefix = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + u'/';
    for (const pid_t pid : withDescendants(root)) {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd :
             QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // readlink itself: Qt makes nothing of a target that is gone.
            char buffer[4096];
            const ssize_t n =
                ::readlink(QFile::encodeName(fds + u'/' + fd).constData(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const QString target = QFile::decodeName(QByteArray(buffer, n));
            if (!target.startsWith(prefix))
                continue;
            const QString name = target.mid(prefix.size());
            if (name.startsWith(u'#') || name.startsWith(u'.'))
                return true;
        }
    }
    return false;
}

}  // namespace OpenFiles
