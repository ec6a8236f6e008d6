// qpdf copies a page with everything it reaches, stopping at other pages:
// a link whose target is a page not copied yet becomes null. appendAll
// therefore records each link's target page before copying and points the
// copied link at the copied page afterwards. Named destinations are left as
// they are here; a merge copies them with the source's name tree
// (Navigation.h).
#include "PageCopy.h"

#include "PDFFile.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <map>
#include <set>
#include <vector>

namespace PDFTools::detail {

namespace {

// The explicit destination array of a link annotation (direct /Dest or a
// GoTo action), or null.
QPDFObjectHandle explicitDestination(QPDFObjectHandle annot) {
    if (!annot.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle dest = annot.getKey("/Dest");
    if (dest.isArray())
        return dest;
    QPDFObjectHandle action = annot.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
        dest = action.getKey("/D");
        if (dest.isArray())
            return dest;
    }
    return QPDFObjectHandle::newNull();
}

// `copied` are the pages of the source that were copied, `copies` their
// copies in the same order.
void relinkPages(std::vector<QPDFPageObjectHelper>& copied, std::vector<QPDFObjectHandle>& copies) {
    std::map<QPDFObjGen, size_t> indexOf;
    for (size_t i = 0; i < copied.size(); ++i)
        indexOf[copied[i].getObjectHandle().getObjGen()] = i;

    for (size_t i = 0; i < copies.size(); ++i) {
        QPDFObjectHandle from = copied[i].getObjectHandle().getKey("/Annots");
        QPDFObjectHandle to = copies[i].getKey("/Annots");
        if (!from.isArray() || !to.isArray() || from.getArrayNItems() != to.getArrayNItems())
            continue;
        for (int j = 0; j < from.getArrayNItems(); ++j) {
            QPDFObjectHandle fromDest = explicitDestination(from.getArrayItem(j));
            QPDFObjectHandle toDest = explicitDestination(to.getArrayItem(j));
            if (!fromDest.isArray() || !toDest.isArray() || fromDest.getArrayNItems() < 1 ||
                toDest.getArrayNItems() != fromDest.getArrayNItems()) {
                continue;
            }
            QPDFObjectHandle page = fromDest.getArrayItem(0);
            if (!page.isIndirect())
                continue;
            const auto found = indexOf.find(page.getObjGen());
            if (found != indexOf.end())
                toDest.setArrayItem(0, copies[found->second]);
        }
    }
}

}  // namespace

PageCopier::PageCopier(QPDF& target) : target_(target) {}
PageCopier::~PageCopier() = default;

QPDFAcroFormDocumentHelper& PageCopier::targetForms() {
    if (!targetForms_)
        targetForms_ = std::make_unique<QPDFAcroFormDocumentHelper>(target_);
    return *targetForms_;
}

std::vector<QPDFObjectHandle> PageCopier::appendAll(QPDF& source, const CancelFlag* cancel) {
    const std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(source).getAllPages();
    QPDFAcroFormDocumentHelper sourceForms(source);
    const bool forms = sourceForms.hasAcroForm();
    std::vector<QPDFObjectHandle> copies;
    copies.reserve(pages.size());
    std::vector<QPDFPageObjectHelper> copied;
    for (size_t index = 0; index < pages.size(); ++index) {
        const QPDFPageObjectHelper& page = pages[index];
        throwIfCancelled(cancel);
        try {
            QPDFPageDocumentHelper(target_).addPage(page, false);
            QPDFObjectHandle copy = target_.getAllPages().back();
            copied.push_back(page);
            copies.push_back(copy);
            if (forms)
                targetForms().fixCopiedAnnotations(copy, page.getObjectHandle(), sourceForms);
        } catch (const std::exception&) {
            throw PageNotCopied{int(index)};
        }
    }
    relinkPages(copied, copies);
    return copies;
}

void PageCopier::appendOne(const QPDFPageObjectHelper& page,
                           QPDFAcroFormDocumentHelper& sourceForms) {
    QPDFPageDocumentHelper(target_).addPage(page, false);
    if (sourceForms.hasAcroForm()) {
        targetForms().fixCopiedAnnotations(target_.getAllPages().back(), page.getObjectHandle(),
                                           sourceForms);
    }
}

void keepOnlyUsedResources(QPDF& source) {
    QPDFPageDocumentHelper pages(source);
    bool shared = false;
    std::set<QPDFObjGen> seen;
    auto sharedObject = [&seen](QPDFObjectHandle object) {
        return object.isIndirect() && !seen.insert(object.getObjGen()).second;
    };
    for (QPDFPageObjectHelper& page : pages.getAllPages()) {
        QPDFObjectHandle resources = page.getObjectHandle().getKey("/Resources");
        if (!resources.isDictionary() || sharedObject(resources) ||
            sharedObject(resources.getKey("/XObject")) || sharedObject(resources.getKey("/Font"))) {
            shared = true;
            break;
        }
    }
    if (!shared)
        return;
    try {
        pages.pushInheritedAttributesToPage();
        pages.removeUnreferencedResources();
    } catch (const std::exception&) {
        // Contents qpdf cannot parse: the pages keep all their resources.
    }
}

}  // namespace PDFTools::detail
