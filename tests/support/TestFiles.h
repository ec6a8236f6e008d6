// Files as the tests make and read them back: writing a fixture, reading a
// file whole, listing everything a folder holds (so that a leftover
// temporary file shows), and a path as the URL the engines take.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace TestFiles {

// Writes `data` to `path`, replacing what was there; whether all of it was
// written.
inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.flush();
}

// The contents of `path`; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of a folder, hidden and special ones included, by name.
inline QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QUrl url(const QString& path) {
    return QUrl::fromLocalFile(path);
}

}  // namespace TestFiles
