// The choice of free output names, and the sizes of files.
//
// The program never overwrites anything: every output location is chosen by
// uniqueURL or uniqueFolderURL before anything is written, and published with
// the no-replace writer of SafeOutput.h, which also covers a name taken by
// another process in the meantime.
#pragma once

// The engines that name their outputs here report failures with it.
#include "ConvertError.h"

#include <QString>
#include <QUrl>

// A file location in `folder` that does not exist yet: "name.ext", then
// "name (1).ext", "name (2).ext", … (first free number).
QUrl uniqueURL(const QUrl& folder, const QString& name, const QString& ext);
// The same for a folder: "name", "name (1)", … An existing file counts as taken.
QUrl uniqueFolderURL(const QUrl& folder, const QString& name);
// The last component of the location without its extension ("Holiday" for
// ".../Holiday.heic"; only the last extension goes: "a.tar" for "a.tar.gz").
QString baseName(const QUrl& url);
// The name of the folder a split of `source` puts its pages in, before
// uniqueFolderURL: "<base> - các trang" in the interface language. The
// program makes that folder for the converter, which writes into it.
QString pagesFolderName(const QUrl& source);
// The size in bytes of the file at the location; 0 when it cannot be read.
qint64 fileSize(const QUrl& url);
