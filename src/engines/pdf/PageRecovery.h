// Finding every page of a damaged PDF.
//
// qpdf repairs a broken cross-reference table by scanning the file for its
// objects, but the document it rebuilds can still lack its page list: the
// page tree's root may be lost, point at nothing, or list fewer pages than
// the file holds. Readers then fall back on the page objects themselves; so
// do we, instead of writing a short or empty PDF. When qpdf cannot open a
// file at all because its end (trailer, startxref) is lost, or its reading
// lost the contents of pages, a copy with a new end is tried.
#pragma once

#include <memory>
#include <vector>

class QPDF;
class QString;

namespace PDFTools::detail {

// Makes sure qpdf's page list of an opened document holds the pages the file
// plainly has: when the page tree is missing, broken or shorter than its own
// /Count says, the tree is rebuilt from the page objects present, in file
// order, each keeping what it inherited. The tree is also rebuilt flat when
// its /Count is wrong, so that what is written states the right number.
// Returns false when pages are plainly missing and cannot be found (a
// damaged file without pages, or fewer pages than its tree counts). A sound
// file with no pages at all is true. Only the document in memory changes.
bool findAllPages(QPDF& pdf);

// The pages of a damaged document whose /Contents name streams that are
// lost (a reference to an object the file does not hold, or one that is not
// a stream): such a page comes out blank. A sound document has none and is
// not read for them.
struct LostContents {
    std::vector<long long> pages;  // numbered from 1, in order
    bool unknown = false;          // the pages could not be walked to tell which
    bool any() const { return unknown || !pages.empty(); }
    // How bad a reading is, for choosing between two: unknown is worst.
    long long weight() const;
};
LostContents lostPageContents(QPDF& pdf);

// A second reading of the file at `path` for when qpdf could not open it or
// found its pages or their contents short: an in-memory copy given a new end that points qpdf
// at the last cross-reference stream, or failing that a trailer naming the
// file's last catalog (or a new, empty one). Returns the first reading whose
// pages findAllPages accepts, or nothing. Files above 1 GiB are not tried.
std::unique_ptr<QPDF> openWithNewEnd(const QString& path);

}  // namespace PDFTools::detail
