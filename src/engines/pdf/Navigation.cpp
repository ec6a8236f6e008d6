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
#include <optional>
#include <set>
#include <stdexcept>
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

// `key`, or the first "key-2", "key-3", … that neither set holds.
std::string freeKey(const std::string& key, const std::set<std::string>& used,
                    const std::set<std::string>& staged) {
    const auto taken = [&](const std::string& k) { return used.count(k) || staged.count(k); };
    if (!taken(key))
        return key;
    for (int n = 2;; ++n) {
        const std::string candidate = key + "-" + std::to_string(n);
        if (!taken(candidate))
            return candidate;
    }
}

// A link or bookmark that names a destination, and where it holds the name.
struct NamedTarget {
    QPDFObjectHandle object;  // the link or bookmark
    QPDFObjectHandle holder;  // the object itself (/Dest) or its action (/D)
    std::string key;
    QPDFObjectHandle name;  // a string (name tree) or a name (/Dests)
};

std::optional<NamedTarget> namedTarget(QPDFObjectHandle object) {
    auto [holder, key] = targetHolder(object);
    if (!holder.isDictionary())
        return std::nullopt;
    QPDFObjectHandle name = holder.getKey(key);
    if (!name.isString() && !name.isName())
        return std::nullopt;
    return NamedTarget{object, holder, key, name};
}

// The links of the copied pages that name a destination.
std::vector<NamedTarget> namedLinks(const std::vector<QPDFObjectHandle>& copies) {
    std::vector<NamedTarget> links;
    for (QPDFObjectHandle page : copies) {
        QPDFObjectHandle annots = page.getKey("/Annots");
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle annot : annots.aitems()) {
            if (std::optional<NamedTarget> target = namedTarget(annot))
                links.push_back(*target);
        }
    }
    return links;
}

// Makes a link or bookmark lead nowhere: its destination, or the GoTo
// action holding it, goes.
void cut(NamedTarget target) {
    if (target.key == "/Dest")
        target.object.removeKey("/Dest");
    else
        target.object.removeKey("/A");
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

    // `value` of `source` as an object of the target. qpdf hands back no
    // object at all for a page tree node (it never copies those), which a
    // damaged file may give as a destination.
    QPDFObjectHandle copy(QPDF& source, QPDFObjectHandle value) {
        if (!value.isIndirect())
            value = source.makeIndirectObject(value);
        QPDFObjectHandle copied = target.copyForeignObject(value);
        if (!copied.isInitialized())
            throw std::runtime_error("a destination that cannot be copied");
        return copied;
    }
};

// One source's navigation, read and copied but not yet part of the merged
// document.
struct NavigationMerger::Staged {
    std::vector<std::pair<std::string, QPDFObjectHandle>> dests;    // /Dests keys
    std::vector<std::pair<std::string, QPDFObjectHandle>> strings;  // name tree keys
    std::set<std::string> destKeys;
    std::set<std::string> stringKeys;
    std::vector<QPDFObjectHandle> tops;  // top-level bookmarks, in order
    long long shown = 0;
    // Links and bookmarks whose name changes (to `second`), or that are cut
    // (`second` empty).
    std::vector<std::pair<NamedTarget, std::optional<std::string>>> relinks;
};

NavigationMerger::NavigationMerger(QPDF& target) : state_(std::make_unique<State>(target)) {}
NavigationMerger::~NavigationMerger() = default;

bool NavigationMerger::add(QPDF& source, const std::vector<QPDFObjectHandle>& copies) {
    // Read everything first and join it only once all of it was read: a
    // source that fails midway must not leave names renamed for links that
    // were never told. Its pages count more than its bookmarks.
    try {
        Staged staged = gather(source, copies);
        commit(staged);
        return true;
    } catch (const std::exception&) {
    }
    // Its names are not in the merged document; a link naming one would
    // lead into another source that happens to use the same name.
    for (const NamedTarget& link : namedLinks(copies))
        cut(link);
    return false;
}

NavigationMerger::Staged NavigationMerger::gather(QPDF& source,
                                                  const std::vector<QPDFObjectHandle>& copies) {
    State& s = *state_;
    Staged g;
    QPDFObjectHandle catalog = source.getRoot();
    // Every name this source carries, to the name it has in the merge.
    std::map<std::string, std::string> ownStrings;  // name tree keys, UTF-8
    std::map<std::string, std::string> ownNames;    // /Dests keys

    // Named destinations of PDF 1.1: a dictionary in the catalog.
    QPDFObjectHandle dests = catalog.getKey("/Dests");
    if (dests.isDictionary()) {
        for (const std::string& key : dests.getKeys()) {
            const std::string name = freeKey(key, s.usedNames, g.destKeys);
            g.destKeys.insert(name);
            ownNames[key] = name;
            g.dests.emplace_back(name, s.copy(source, dests.getKey(key)));
        }
    }

    // Named destinations of later PDFs: a name tree.
    QPDFObjectHandle tree = catalog.getKey("/Names").getKey("/Dests");
    if (tree.isDictionary()) {
        int count = 0;
        for (const auto& [key, value] : QPDFNameTreeObjectHelper(tree, source)) {
            if (++count > mostItems)
                break;
            const std::string name = freeKey(key, s.usedStrings, g.stringKeys);
            g.stringKeys.insert(name);
            ownStrings[key] = name;
            g.strings.emplace_back(name, s.copy(source, value));
        }
    }

    // Bookmarks: the top level of this source, in order.
    std::vector<QPDFObjectHandle> items;
    QPDFObjectHandle first = catalog.getKey("/Outlines").getKey("/First");
    if (first.isDictionary()) {
        QPDFObjectHandle item = s.copy(source, first);
        items = outlineItems(item);
        std::set<QPDFObjGen> seen;
        while (item.isDictionary() && item.isIndirect() && seen.insert(item.getObjGen()).second) {
            g.tops.push_back(item);
            ++g.shown;
            QPDFObjectHandle open = item.getKey("/Count");
            if (open.isInteger() && open.getIntValue() > 0)
                g.shown += std::min<long long>(open.getIntValue(), mostItems);
            QPDFObjectHandle next = item.getKey("/Next");
            if (!next.isDictionary() || !next.isIndirect() || seen.count(next.getObjGen()))
                break;
            item = next;
        }
    }

    // Links and bookmarks follow a renamed destination; one naming a
    // destination this source does not carry is cut.
    std::vector<NamedTarget> targets = namedLinks(copies);
    for (QPDFObjectHandle item : items) {
        if (std::optional<NamedTarget> target = namedTarget(item))
            targets.push_back(*target);
    }
    for (NamedTarget target : targets) {
        const bool isString = target.name.isString();
        const std::string old = isString ? target.name.getUTF8Value() : target.name.getName();
        const std::map<std::string, std::string>& own = isString ? ownStrings : ownNames;
        const auto found = own.find(old);
        if (found == own.end())
            g.relinks.emplace_back(target, std::nullopt);
        else if (found->second != old)
            g.relinks.emplace_back(target, found->second);
    }
    return g;
}

void NavigationMerger::commit(Staged& g) {
    State& s = *state_;
    if (!g.dests.empty() && !s.dests.isInitialized())
        s.dests = s.target.makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (const auto& [name, value] : g.dests) {
        s.usedNames.insert(name);
        s.dests.replaceKey(name, value);
    }
    if (!g.strings.empty() && !s.names) {
        s.names = std::make_unique<QPDFNameTreeObjectHelper>(
            QPDFNameTreeObjectHelper::newEmpty(s.target));
    }
    for (const auto& [name, value] : g.strings) {
        s.usedStrings.insert(name);
        s.names->insert(name, value);
    }

    // This source's top level goes after the previous sources'.
    if (!g.tops.empty()) {
        if (!s.outlines.isInitialized()) {
            s.outlines = s.target.makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
        }
        QPDFObjectHandle head = g.tops.front();
        if (s.lastTop.isInitialized()) {
            s.lastTop.replaceKey("/Next", head);
            head.replaceKey("/Prev", s.lastTop);
        } else {
            head.removeKey("/Prev");
            s.outlines.replaceKey("/First", head);
        }
        for (QPDFObjectHandle item : g.tops)
            item.replaceKey("/Parent", s.outlines);
        s.shown += g.shown;
        s.lastTop = g.tops.back();
        s.lastTop.removeKey("/Next");
        s.outlines.replaceKey("/Last", s.lastTop);
    }

    for (auto& [target, name] : g.relinks) {
        if (!name)
            cut(target);
        else if (target.name.isString())
            target.holder.replaceKey(target.key, QPDFObjectHandle::newUnicodeString(*name));
        else
            target.holder.replaceKey(target.key, QPDFObjectHandle::newName(*name));
    }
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
