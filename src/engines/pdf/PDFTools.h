// The three operations of PDF mode: merge PDFs and images into one PDF,
// split a PDF into one file per page in a new folder, and compress a PDF,
// keeping the result only when it is smaller.
//
// Stateless; each call runs on one worker thread. Images are read with
// libvips, so ImageConverter::initialize() must have run once before the
// first call. Outputs are published only when complete, under names that
// were free, so a failure or a cancel leaves no partial file (pages already
// written by a split that failed on some pages stay in its folder). The
// sources are never written. Failures throw ConvertError with the message
// shown to the user; the cancel flag is checked between inputs, pages and
// images, and a cancel throws ConvertCancelled. What a call delivers with
// something missing is told in `warnings` (when given): pages of a damaged
// source that come out blank because their contents are lost, a source's
// bookmarks and named links that could not be read, protection that a merge
// does not keep.
//
// A PDF is "locked" when it needs a password to open; one encrypted with an
// empty user password opens and is used like any other. A damaged PDF that
// qpdf can repair is used as repaired, its pages found again where its page
// list is lost (PageRecovery.h); one whose pages cannot all be found "cannot
// be opened". Every output is opened again and its pages counted before it
// is published: never a short or empty PDF called done. A source that opens
// without a password but carries an owner password and permissions keeps its
// encryption and permissions through split and compress; a merge's output
// has none, and says so in its warnings.
#pragma once

#include "Cancel.h"
#include "ConvertWarnings.h"

#include <QList>
#include <QUrl>

#include <optional>

namespace PDFTools {

// Joins the inputs (PDFs and images, by their file kind) in order into one PDF
// at `to` (chosen with uniqueURL); returns the location written (`to`, or the
// next free name when `to` was taken meanwhile). Pages keep their size,
// rotation, annotations, links and form fields; the bookmarks and named
// destinations of every PDF are kept, in list order. The first input that
// cannot be used, or a page that cannot be copied, ends the merge and
// nothing is written. What is written is checked to open with exactly the
// pages of all inputs before it is published. The page made from an image
// is described in ImagePage.h. A source whose bookmarks or named
// destinations cannot all be read adds none of them and keeps no link that
// names a destination (it could lead into another source), with a warning.
QUrl merge(const QList<QUrl>& inputs, const QUrl& to, const CancelFlag* cancel = nullptr,
           ConvertWarnings* warnings = nullptr);

// Writes every page of `source` as its own PDF into a new folder inside
// `into`, named "<base> - các trang" (translated) with the next free number;
// returns the new folder. Each page file carries only what its page uses.
// Pages that cannot be written are counted, the folder is published with the
// others, and the failure names that folder. A link to another page is
// removed from a page's file. An error while creating the folder is the
// no-replace writer's.
QUrl split(const QUrl& source, const QUrl& into, const CancelFlag* cancel = nullptr,
           ConvertWarnings* warnings = nullptr);

struct Compressed {
    QUrl output;
    qint64 size = 0;
};
// Rewrites `source` with the program's size-reducing filter (see
// ImageReducer.h and the filter file) into `to`; returns the written file and
// its size when it is smaller than the source, nothing (and no file) when it
// is not. The source's size is the one it has when opened; a source that is
// gone by then "cannot be opened". The filter file is read before anything is written; when it is
// missing or unreadable the call fails with "Máy không có bộ lọc nén PDF".
std::optional<Compressed> compress(const QUrl& source, const QUrl& to,
                                   const CancelFlag* cancel = nullptr,
                                   ConvertWarnings* warnings = nullptr);

// The filter file that holds the compression settings: the path set with
// setFilterFilePath, or by default the installed file next to the program
// (<bin>/../share/tovira/pdf/reduce-file-size.ini), then the source tree's
// copy for builds run in place, then the absolute install location. Tests
// and the command line may point elsewhere; an empty path restores the
// default. Both may be called from any thread.
QString filterFilePath();
void setFilterFilePath(const QString& path);

}  // namespace PDFTools
