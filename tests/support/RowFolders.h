// A test's temporary folder, with a fresh, empty output folder in it for
// each test row: a row then sees only what it wrote itself, while fixtures
// made once stay beside the output folders for the rows that follow.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

class RowFolders {
public:
    bool isValid() const { return dir_.isValid(); }

    // A path in the temporary folder, for fixtures.
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // Makes the next row's output folder ("out-1", "out-2", ...) and returns
    // its path; empty when it cannot be made. Call it from init().
    QString nextOutput() {
        const QString path = dir_.filePath(QStringLiteral("out-%1").arg(++rows_));
        return QDir().mkpath(path) ? path : QString();
    }

    // The number of the current row's output folder, for names that must
    // differ from row to row.
    int row() const { return rows_; }

private:
    QTemporaryDir dir_;
    int rows_ = 0;
};
