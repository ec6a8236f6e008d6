// tovira-mime-types: writes the desktop entry's MimeType list at build time.
//
// The window takes a file when its name's extension maps to a PDF, image or
// video type (fileKindForName). The file manager offers "Open with Tovira"
// by MIME type, so the entry lists exactly the types that rule yields: for
// every extension the MIME database knows, the first type matched by name,
// when the program would take that name. A type that only other extensions
// lead to (".ts" is Qt Linguist before MPEG-TS) stays out, since the
// program would refuse such a file anyway.
//
// Usage: tovira-mime-types                   prints the types, one a line
//        tovira-mime-types TEMPLATE OUTPUT   copies TEMPLATE to OUTPUT with
//                                            @MIME_TYPES@ replaced by the list
#include "Types.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>

namespace {

QStringList takenMimeTypes() {
    const QMimeDatabase database;
    QSet<QString> extensions;
    for (const QMimeType& type : database.allMimeTypes()) {
        for (const QString& suffix : type.suffixes()) {
            // Plain extensions only; patterns such as "*.[0-9]" name no file.
            if (!suffix.contains(u'*') && !suffix.contains(u'['))
                extensions.insert(suffix.toLower());
        }
    }
    QSet<QString> taken;
    for (const QString& extension : std::as_const(extensions)) {
        const QString name = QStringLiteral("x.") + extension;
        if (fileKindForName(name) == FileKind::other)
            continue;
        // The window takes .asf movies, but their type is also the parent of
        // .wma songs', and the file manager would offer Tovira for those.
        if (videoExtensionsBeyondMimeDatabase().contains(extension))
            continue;
        const QList<QMimeType> types = database.mimeTypesForFileName(name);
        if (!types.isEmpty())
            taken.insert(types.first().name());
    }
    QStringList sorted(taken.cbegin(), taken.cend());
    sorted.sort();
    return sorted;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QStringList types = takenMimeTypes();
    QTextStream err(stderr);
    if (types.isEmpty()) {
        err << "tovira-mime-types: the MIME database gave no image, PDF or video type\n";
        return 1;
    }
    if (arguments.isEmpty()) {
        QTextStream(stdout) << types.join(u'\n') << '\n';
        return 0;
    }
    if (arguments.size() != 2) {
        err << "usage: tovira-mime-types [TEMPLATE OUTPUT]\n";
        return 2;
    }

    QFile in(arguments[0]);
    if (!in.open(QIODevice::ReadOnly)) {
        err << "tovira-mime-types: cannot read " << arguments[0] << '\n';
        return 1;
    }
    QByteArray text = in.readAll();
    const QByteArray marker("@MIME_TYPES@");
    if (!text.contains(marker)) {
        err << "tovira-mime-types: " << arguments[0] << " has no " << marker << '\n';
        return 1;
    }
    text.replace(marker, (types.join(u';') + u';').toUtf8());

    QSaveFile out(arguments[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        err << "tovira-mime-types: cannot write " << arguments[1] << '\n';
        return 1;
    }
    return 0;
}
