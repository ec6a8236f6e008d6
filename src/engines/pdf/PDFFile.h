// Opening and writing PDF files with qpdf, with the program's notion of
// "cannot be opened" and "locked", and writes whose every step is checked.
#pragma once

#include "PageRecovery.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QPDF;
class QPDFWriter;

namespace PDFTools::detail {

// Why a source could not be used.
struct OpenFailure {
    // True when the file needs a password to open. A file encrypted with an
    // empty user password opens without one and is not locked.
    bool locked = false;
};

// Opens the PDF at `path` with qpdf's warnings kept out of the terminal and
// its repair of damaged files on; the page list is read at once, so damage
// that qpdf cannot work around shows here and not later. A damaged file's
// pages are searched for as PageRecovery.h describes; a file whose pages are
// plainly missing cannot be opened. With
// `closeBetweenReads` the file is opened only while qpdf reads it (for
// merges of many files, which would otherwise run out of descriptors).
// A damaged file whose pages are all there but some of whose page contents
// are lost is still opened; those pages come out blank, and `lost` (when
// given) says which. Throws OpenFailure.
std::unique_ptr<QPDF> openPdf(const QString& path, bool closeBetweenReads = false,
                              LostContents* lost = nullptr);

// The number of pages of the PDF at `path` as a reader finds them, without
// any repair: -1 when it cannot be opened that way. Used to check an output
// before it is published.
qsizetype pageCountOf(const QString& path);
// The same for the file open at `descriptor` (read by position).
qsizetype pageCountOf(int descriptor);

// Opens a PDF this program wrote, open at `descriptor` (read by position;
// it must stay open while the document is used), without any repair.
// Throws OpenFailure.
std::unique_ptr<QPDF> openWritten(int descriptor);

// A new document with no pages, warnings kept out of the terminal.
std::unique_ptr<QPDF> newPdf();

// Thrown by writePdf.
struct WriteFailure {};

// Writes `pdf` to the file at `path` (created or truncated) with the writer
// settings that `configure` applies. A write is successful only when qpdf
// finished, every write() and the close succeeded, and the file on disk has
// the size that was written (qpdf's own file output leaves a short file and
// no error on a full disk). Throws WriteFailure and leaves the partial file
// for the caller to remove.
void writePdf(QPDF& pdf, const QString& path,
              const std::function<void(QPDFWriter&)>& configure = {});

// Writes `bytes` (a PDF already written to memory) to the file at `path`,
// with the same checks and the same failure as writePdf.
void writePdfBytes(const std::string& bytes, const QString& path);

// The same two into the empty file open at `descriptor`, which stays open
// (a pending output's; its owner checks the close).
void writePdf(QPDF& pdf, int descriptor, const std::function<void(QPDFWriter&)>& configure = {});
void writePdfBytes(const std::string& bytes, int descriptor);

// The local path of a file location, in the encoding qpdf's file functions
// expect.
std::string nativePath(const QString& path);

}  // namespace PDFTools::detail
