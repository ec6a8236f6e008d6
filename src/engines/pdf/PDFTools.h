// The three operations of PDF mode: merge PDFs and images into one PDF,
// split a PDF into one file per page in a new folder, and compress a PDF,
// keeping the result only when it is smaller. Merge and compress can be
// given a size limit that their output always meets, or they fail; split
// has none.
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
//
// With `maxBytes` above 0 the file written is at most that many bytes. The
// merge is written as without a limit when that fits; otherwise it is
// written losslessly packed with the filter's document settings (streams
// recompressed, object streams, nothing unused), and when that does not fit
// either, its images go through the size-reducing filter at its own
// settings and then at lower ones until a write fits (SizeLimit.h), with a
// warning naming the resolution and quality they were brought down to. The
// filter file is read only when the plain write does not fit; without it the
// merge fails with "Máy không có bộ lọc nén PDF". When no step fits, the
// merge fails with "Không thể nén PDF xuống dưới giới hạn: nhỏ nhất được
// <size>" (the smallest write reached, formatted as file sizes are on the
// rows) and nothing is written. Text and drawings are never touched.
QUrl merge(const QList<QUrl>& inputs, const QUrl& to, const CancelFlag* cancel = nullptr,
           ConvertWarnings* warnings = nullptr, qint64 maxBytes = 0);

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
    // The image settings of the write kept: the filter's own, or a lower
    // step's under a size limit.
    int imageDpi = 0;
    int jpegQuality = 0;
};
// Rewrites `source` with the program's size-reducing filter (see
// ImageReducer.h and the filter file) into `to`; returns the written file and
// its size when it is smaller than the source, nothing (and no file) when it
// is not. The source's size is the one it has when opened; a source that is
// gone by then "cannot be opened". The filter file is read before anything is written; when it is
// missing or unreadable the call fails with "Máy không có bộ lọc nén PDF".
//
// With `maxBytes` above 0 the file written is at most that many bytes:
// - A source already within the limit is compressed exactly as without a
//   limit (the user asked for compression): the result is kept only when
//   smaller, and so is within the limit too. When it is not smaller there is
//   no output, as without a limit, even though the source fits.
// - A larger source is compressed with the filter's own settings first; when
//   that does not fit, its images are brought down to lower JPEG qualities,
//   then lower resolutions, always from the source's own images, and the first
//   (best) write that fits is kept (SizeLimit.h), with a warning naming the
//   resolution and quality reached. Text and drawings are never touched.
// - When no step fits, the call fails with "Không thể nén PDF xuống dưới
//   giới hạn: nhỏ nhất được <size>" (the smallest write reached, formatted as
//   file sizes are on the rows) and nothing is written.
// Every write is measured in memory; only the one kept goes to disk, through
// the same no-replace writer and checks.
std::optional<Compressed> compress(const QUrl& source, const QUrl& to,
                                   const CancelFlag* cancel = nullptr,
                                   ConvertWarnings* warnings = nullptr, qint64 maxBytes = 0);

// The filter file that holds the compression settings: the path set with
// setFilterFilePath, or by default the installed file next to the program
// (<bin>/../share/tovira/pdf/reduce-file-size.ini), then the source tree's
// copy for builds run in place, then the absolute install location. Tests
// and the command line may point elsewhere; an empty path restores the
// default. Both may be called from any thread.
QString filterFilePath();
void setFilterFilePath(const QString& path);

}  // namespace PDFTools
