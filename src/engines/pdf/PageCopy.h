// Copying pages from one qpdf document into another so that each page keeps
// what a reader expects of it: contents, size and rotation (inherited values
// included), annotations and links, and the form fields drawn on it.
#pragma once

#include "Cancel.h"

#include <memory>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;
class QPDFAcroFormDocumentHelper;
class QPDFPageObjectHelper;

namespace PDFTools::detail {

// Thrown when a page cannot be copied; `index` counts from 0.
struct PageNotCopied {
    int index = 0;
};

class PageCopier {
public:
    // Pages are appended at the end of `target`.
    explicit PageCopier(QPDF& target);
    ~PageCopier();

    // Appends every page of `source`, in order. qpdf reads the pages' stream
    // data only when `target` is written, so `source` must stay open until
    // then. Links between pages of `source` are pointed at the copies.
    // Throws PageNotCopied for the first page qpdf cannot copy: a merge that
    // silently lost a page would look done.
    // Returns the copies, in order.
    std::vector<QPDFObjectHandle> appendAll(QPDF& source, const CancelFlag* cancel);

    // Appends one page of a document whose form fields `sourceForms` knows.
    void appendOne(const QPDFPageObjectHelper& page, QPDFAcroFormDocumentHelper& sourceForms);

private:
    QPDFAcroFormDocumentHelper& targetForms();

    QPDF& target_;
    std::unique_ptr<QPDFAcroFormDocumentHelper> targetForms_;
};

// Prepares a document for being cut into single pages: when pages share one
// resource dictionary (often inherited from the page tree), each page's copy
// would carry every font and image of the whole file, so each page's
// resources are cut down to what its contents use. Only the document in
// memory changes.
void keepOnlyUsedResources(QPDF& source);

}  // namespace PDFTools::detail
