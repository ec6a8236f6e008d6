// What lets a reader move around a PDF besides its pages: bookmarks
// (outlines), named destinations, and the links that use them.
#pragma once

#include <memory>
#include <vector>

class QPDF;
class QPDFObjectHandle;

namespace PDFTools::detail {

// Gathers the bookmarks and named destinations of the PDFs of a merge into
// the merged document. Each source is added right after its pages were
// copied (qpdf then points every reference to one of its pages at the copy):
// its bookmarks go after those of the sources before it, in the same order,
// and its named destinations join one name tree. A name that an earlier
// source already uses is renamed, and this source's links and bookmarks
// follow the new name; a link or bookmark naming a destination that its own
// source does not carry leads nowhere rather than into another source.
class NavigationMerger {
public:
    explicit NavigationMerger(QPDF& target);
    ~NavigationMerger();

    // `copies` are the copies of the source's pages, in order. All or
    // nothing: a source whose bookmarks or names cannot all be read or
    // copied adds none of them, renames nothing, and its pages keep no link
    // that names a destination (the name could be another source's). False
    // then, for the caller to tell the user.
    bool add(QPDF& source, const std::vector<QPDFObjectHandle>& copies);

    // Puts the gathered bookmarks and names into the target's catalog.
    void finish();

private:
    struct Staged;
    Staged gather(QPDF& source, const std::vector<QPDFObjectHandle>& copies);
    void commit(Staged& staged);

    struct State;
    std::unique_ptr<State> state_;
};

// For a page copied on its own into a new document: removes the links whose
// target is another page of `source` (they would point nowhere) and turns a
// link to a named destination on the page itself into a direct one.
void dropLinksLeavingPage(QPDF& source, QPDFObjectHandle sourcePage, QPDFObjectHandle copy);

}  // namespace PDFTools::detail
