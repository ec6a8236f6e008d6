// Free output names and file sizes. Existence is tested with lstat, so a
// dangling symbolic link or a folder at a candidate name counts as taken just
// like a file: publishing under such a name would fail or replace something.
#include "OutputNaming.h"

#include "Lang.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Anything at the path, whatever its type. A path that cannot be examined
// (no permission, name too long) counts as free: the writer will then report
// the real error, and the numbering cannot run forever.
bool taken(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString joined(const QUrl& folder, const QString& name) {
    QString dir = folder.toLocalFile();
    while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir + name;
}

// The first free path among "<name><suffix>", "<name> (1)<suffix>", ...
QString firstFree(const QUrl& folder, const QString& name, const QString& suffix) {
    QString candidate = joined(folder, name + suffix);
    for (qint64 n = 1; taken(candidate); ++n) {
        candidate = joined(folder, name + QStringLiteral(" (%1)").arg(n) + suffix);
    }
    return candidate;
}

}  // namespace

QUrl uniqueURL(const QUrl& folder, const QString& name, const QString& ext) {
    return QUrl::fromLocalFile(firstFree(folder, name, QLatin1Char('.') + ext));
}

QUrl uniqueFolderURL(const QUrl& folder, const QString& name) {
    return QUrl::fromLocalFile(firstFree(folder, name, QString()));
}

QString baseName(const QUrl& url) {
    return QFileInfo(url.toLocalFile()).completeBaseName();
}

QString pagesFolderName(const QUrl& source) {
    return L("%@ - các trang", baseName(source));
}

qint64 fileSize(const QUrl& url) {
    const QFileInfo info(url.toLocalFile());
    return info.exists() ? info.size() : 0;
}
