// The three operations of PDF mode: merge PDFs and images into one PDF,
// split a PDF into one file per page in a new folder, and compress a PDF,
// keeping the result only when it is smaller.
//
// Stateless; each call runs on one worker thread. Outputs are published
// only when complete, under names that were free, so a failure leaves no
// partial file (pages already written by a failed split stay in its folder).
// The sources are never written. Failures throw ConvertError.
#pragma once

#include "Cancel.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace PDFTools {

// Joins the inputs (PDFs and images) in order into one PDF at `to` (chosen
// with uniqueURL); returns the location written (`to`, or the next free name
// when `to` was taken meanwhile).
QUrl merge(const QList<QUrl>& inputs, const QUrl& to, const CancelFlag* cancel = nullptr);

// Writes every page of `source` as its own PDF into a new folder inside
// `into`, named "<base> - các trang" (translated) with the next free number;
// returns the new folder.
QUrl split(const QUrl& source, const QUrl& into, const CancelFlag* cancel = nullptr);

struct Compressed {
    QUrl output;
    qint64 size = 0;
};
// Rewrites `source` with the program's size-reducing filter into `to`;
// returns the written file and its size when it is smaller than the source,
// nothing (and no file) when it is not.
std::optional<Compressed> compress(const QUrl& source, const QUrl& to,
                                   const CancelFlag* cancel = nullptr);

// The filter file that holds the compression settings; tests and the
// command line may point elsewhere before the first compress.
QString filterFilePath();
void setFilterFilePath(const QString& path);

}  // namespace PDFTools
