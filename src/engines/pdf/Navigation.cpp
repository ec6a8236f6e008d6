// Bookmarks and destinations are copied with qpdf's foreign-object copy,
// which points a reference to a page that was copied before at its copy;
// that is why a merge adds a source's navigation only after its pages.
// Outline and name trees of damaged files can loop: every walk here keeps
// the objects it has seen and stops at the first one met again.
#include "Navigation.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <string>

namespace PDFTools::detail {

namespace {

constexpr int mostItems = 200'000;

// The object a link or bookmark holds its target in: the dictionary itself
// for /Dest, or its GoTo action for /D; with the key used.
std::pair<QPDFObjectHandle, std::string> targetHolder(QPDFObjectHandle object) {
    if (!object.isDictionary())
        return {QPDFObjectHandle::newNull(), {}};
    if (object.hasKey("/Dest"))
        return {object, "/Dest"};
    QPDFObjectHandle action = object.getKey("/A");
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
        return {action, "/D"};
    return {QPDFObjectHandle::newNull(), {}};
}

// Every bookmark below (and including) `first` and its following siblings.
std::vector<QPDFObjectHandle> outlineItems(QPDFObjectHandle first) {
    std::vector<QPDFObjectHandle> items;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> todo{first};
    while (!todo.empty() && int(items.size()) < mostItems) {
        QPDFObjectHandle item = todo.back();
        todo.pop_back();
        while (item.isDictionary() && int(items.size()) < mostItems) {
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second)
                break;
            items.push_back(item);
            todo.push_back(item.getKey("/First"));
            item = item.getKey("/Next");
        }
    }
    return items;
}

std::string freeKey(const std::string& key, const std::set<std::string>& used) {
    if (!used.count(key))
        return key;
    for (int n = 2;; ++n) {
        const std::string candidate = key + "-" + std::to_string(n);
        if (!used.count(candidate))
            return candidate;
    }
}

}  // namespace

struct NavigationMerger::State {
    explicit State(QPDF& pdf) : target(pdf) {}

    QPDF& target;
    QPDFObjectHandle outlines;  // the merged outline root, once needed
    QPDFObjectHandle lastTop;   // the last top-level bookmark so far
    long long shown = 0;        // bookmarks shown when the outline opens
    std::unique_ptr<QPDFNameTreeObjectHelper> names;
    std::set<std::string> usedStrings;
    QPDFObjectHandle dests;  // the old-style /Dests dictionary, once needed
    std::set<std::string> usedNames;

    // `value` of `source` as an object of the target.
    QPDFObjectHandle copy(QPDF& source, QPDFObjectHandle value) {
        if (!value.isIndirect())
            value = source.makeIndirectObject(value);
        return target.copyForeignObject(value);
    }
};

NavigationMerger::NavigationMerger(QPDF& target) : state_(std::make_unique<State>(target)) {}
NavigationMerger::~NavigationMerger() = default;

void NavigationMerger::add(QPDF& source, const std::vector<QPDFObjectHandle>& copies) {
    // Bookmarks and names that qpdf cannot read are left out: they must not
    // cost the merge its pages.
    try {
        addFrom(source, copies);
    } catch (const std::exception&) {
    }
}

void NavigationMerger::addFrom(QPDF& source, const std::vector<QPDFObjectHandle>& copies) {
    State& s = *state_;
    QPDFObjectHandle catalog = source.getRoot();
    std::map<std::string, std::string> renamedStrings;  // name tree keys, UTF-8
    std::map<std::string, std::string> renamedNames;    // /Dests keys

    // Named destinations of PDF 1.1: a dictionary in the catalog.
    QPDFObjectHandle dests = catalog.getKey("/Dests");
    if (dests.isDictionary()) {
        if (!s.dests.isInitialized())
            s.dests = s.target.makeIndirectObject(QPDFObjectHandle::newDictionary());
        for (const std::string& key : dests.getKeys()) {
            const std::string name = freeKey(key, s.usedNames);
            s.usedNames.insert(name);
            if (name != key)
                renamedNames[key] = name;
            s.dests.replaceKey(name, s.copy(source, dests.getKey(key)));
        }
    }

    // Named destinations of later PDFs: a name tree.
    QPDFObjectHandle tree = catalog.getKey("/Names").getKey("/Dests");
    if (tree.isDictionary()) {
        if (!s.names)
            s.names = std::make_unique<QPDFNameTreeObjectHelper>(
                QPDFNameTreeObjectHelper::newEmpty(s.target));
        try {
            int count = 0;
            for (const auto& [key, value] : QPDFNameTreeObjectHelper(tree, source)) {
                if (++count > mostItems)
                    break;
                const std::string name = freeKey(key, s.usedStrings);
                s.usedStrings.insert(name);
                if (name != key)
                    renamedStrings[key] = name;
                s.names->insert(name, s.copy(source, value));
            }
        } catch (const std::exception&) {
            // A broken name tree: the names read so far are kept.
        }
    }

    // Bookmarks: this source's top level goes after the previous sources'.
    std::vector<QPDFObjectHandle> items;
    QPDFObjectHandle first = catalog.getKey("/Outlines").getKey("/First");
    if (first.isDictionary()) {
        if (!s.outlines.isInitialized()) {
            s.outlines = s.target.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
        }
        QPDFObjectHandle item = s.copy(source, first);
        items = outlineItems(item);
        std::set<QPDFObjGen> seen;
        bool head = true;
        while (item.isDictionary() && item.isIndirect() && seen.insert(item.getObjGen()).second) {
            item.replaceKey("/Parent", s.outlines);
            if (head) {
                if (s.lastTop.isInitialized()) {
                    s.lastTop.replaceKey("/Next", item);
                    item.replaceKey("/Prev", s.lastTop);
                } else {
                    item.removeKey("/Prev");
                    s.outlines.replaceKey("/First", item);
                }
                head = false;
            }
            ++s.shown;
            QPDFObjectHandle open = item.getKey("/Count");
            if (open.isInteger() && open.getIntValue() > 0)
                s.shown += std::min<long long>(open.getIntValue(), mostItems);
            s.lastTop = item;
            QPDFObjectHandle next = item.getKey("/Next");
            if (!next.isDictionary() || !next.isIndirect() || seen.count(next.getObjGen()))
                break;
            item = next;
        }
        s.lastTop.removeKey("/Next");
        s.outlines.replaceKey("/Last", s.lastTop);
    }

    if (renamedStrings.empty() && renamedNames.empty())
        return;
    // Links and bookmarks that name a renamed destination follow the rename.
    auto follow = [&](QPDFObjectHandle object) {
        auto [holder, key] = targetHolder(object);
        if (!holder.isDictionary())
            return;
        QPDFObjectHandle target = holder.getKey(key);
        if (target.isString()) {
            const auto found = renamedStrings.find(target.getUTF8Value());
            if (found != renamedStrings.end())
                holder.replaceKey(key, QPDFObjectHandle::newUnicodeString(found->second));
        } else if (target.isName()) {
            const auto found = renamedNames.find(target.getName());
            if (found != renamedNames.end())
                holder.replaceKey(key, QPDFObjectHandle::newName(found->second));
        }
    };
    for (QPDFObjectHandle page : copies) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (annots.isArray()) {
            for (QPDFObjectHandle annot : annots.aitems())
                follow(annot);
        }
    }
    for (QPDFObjectHandle item : items)
        follow(item);
}

void NavigationMerger::finish() {
    State& s = *state_;
    QPDFObjectHandle catalog = s.target.getRoot();
    if (s.outlines.isInitialized()) {
        s.outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(s.shown));
        catalog.replaceKey("/Outlines", s.outlines);
    }
    if (s.names) {
        QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
        names.replaceKey("/Dests", s.names->getObjectHandle());
        catalog.replaceKey("/Names", names);
    }
    if (s.dests.isInitialized())
        catalog.replaceKey("/Dests", s.dests);
}

void dropLinksLeavingPage(QPDF& source, QPDFObjectHandle sourcePage, QPDFObjectHandle copy) {
    QPDFObjectHandle annots = copy.getKey("/Annots");
    QPDFObjectHandle sourceAnnots = sourcePage.getKey("/Annots");
    if (!annots.isArray() || !sourceAnnots.isArray() ||
        annots.getArrayNItems() != sourceAnnots.getArrayNItems()) {
        return;
    }
    QPDFObjectHandle catalog = source.getRoot();
    // The explicit destination (an array) that a destination of `source`
    // stands for: itself, a name, a string, or a dictionary holding one in
    // /D; null when it cannot be resolved, also in a broken name tree.
    auto resolve = [&](QPDFObjectHandle dest) -> QPDFObjectHandle {
        try {
            if (dest.isName()) {
                dest = catalog.getKey("/Dests").getKey(dest.getName());
            } else if (dest.isString()) {
                QPDFObjectHandle tree = catalog.getKey("/Names").getKey("/Dests");
                QPDFObjectHandle found;
                if (!tree.isDictionary() ||
                    !QPDFNameTreeObjectHelper(tree, source).findObject(dest.getUTF8Value(), found))
                    return QPDFObjectHandle::newNull();
                dest = found;
            }
            if (dest.isDictionary())
                dest = dest.getKey("/D");
            return dest.isArray() && dest.getArrayNItems() > 0 ? dest : QPDFObjectHandle::newNull();
        } catch (const std::exception&) {
            return QPDFObjectHandle::newNull();
        }
    };

    QPDFObjectHandle kept = QPDFObjectHandle::newArray();
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
        QPDFObjectHandle annot = annots.getArrayItem(i);
        auto [holder, key] = targetHolder(annot);
        if (!holder.isDictionary()) {
            kept.appendItem(annot);
            continue;
        }
        auto [sourceHolder, sourceKey] = targetHolder(sourceAnnots.getArrayItem(i));
        QPDFObjectHandle resolved = sourceHolder.isDictionary()
                                        ? resolve(sourceHolder.getKey(sourceKey))
                                        : QPDFObjectHandle::newNull();
        QPDFObjectHandle page =
            resolved.isArray() ? resolved.getArrayItem(0) : QPDFObjectHandle::newNull();
        if (!page.isIndirect() || page.getObjGen() != sourcePage.getObjGen())
            continue;  // leads to another page, or to nothing
        if (!holder.getKey(key).isArray()) {
            // A name the page's file does not carry: made a direct destination.
            QPDFObjectHandle direct = QPDFObjectHandle::newArray();
            direct.appendItem(copy);
            for (int j = 1; j < resolved.getArrayNItems(); ++j) {
                QPDFObjectHandle part = resolved.getArrayItem(j);
                direct.appendItem(part.isIndirect() ? QPDFObjectHandle::newNull()
                                                    : part.shallowCopy());
            }
            holder.replaceKey(key, direct);
        }
        kept.appendItem(annot);
    }
    if (kept.getArrayNItems() != annots.getArrayNItems())
        copy.replaceKey("/Annots", kept);
}

}  // namespace PDFTools::detail
