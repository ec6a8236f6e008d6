// Page recovery works on qpdf's objects (its repaired cross-reference table
// tells where each object sits, which gives the file order of the pages) and,
// for files qpdf cannot open, on the raw bytes, which are only scanned for
// object headers; the copy given a new end is read by qpdf like any file.
#include "PageRecovery.h"

#include "PDFFile.h"
#include "SourceFile.h"

#include <QFile>
#include <QString>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace PDFTools::detail {

namespace {

constexpr qint64 largestCopy = qint64(1) << 30;
constexpr int deepestTree = 64;
constexpr long long mostPages = 10'000'000;

bool isPage(QPDFObjectHandle object) {
    return object.isDictionary() && object.getKey("/Type").isNameAndEquals("/Page");
}

// The page count the tree's root states, or -1.
long long declaredCount(QPDF& pdf) {
    QPDFObjectHandle count = pdf.getRoot().getKey("/Pages").getKey("/Count");
    if (!count.isInteger())
        return -1;
    const long long value = count.getIntValue();
    return value >= 0 && value <= mostPages ? value : -1;
}

// Every page object of the document's cross-reference table, in the order
// of the file: by offset, and objects inside an object stream by the
// stream's offset and their place in it.
std::vector<QPDFObjectHandle> pageObjectsInFileOrder(QPDF& pdf) {
    const std::map<QPDFObjGen, QPDFXRefEntry> table = pdf.getXRefTable();
    std::map<int, qpdf_offset_t> streamOffsets;
    for (const auto& [og, entry] : table) {
        if (entry.getType() == 1)
            streamOffsets[og.getObj()] = entry.getOffset();
    }
    std::vector<std::pair<std::pair<qpdf_offset_t, int>, QPDFObjectHandle>> found;
    for (const auto& [og, entry] : table) {
        std::pair<qpdf_offset_t, int> place;
        if (entry.getType() == 1) {
            place = {entry.getOffset(), -1};
        } else if (entry.getType() == 2) {
            const auto stream = streamOffsets.find(entry.getObjStreamNumber());
            place = {stream == streamOffsets.end() ? 0 : stream->second, entry.getObjStreamIndex()};
        } else {
            continue;
        }
        QPDFObjectHandle object = pdf.getObject(og);
        if (isPage(object))
            found.emplace_back(place, object);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<QPDFObjectHandle> pages;
    pages.reserve(found.size());
    for (auto& entry : found)
        pages.push_back(entry.second);
    return pages;
}

// Copies onto the page what it inherits from the page tree nodes above it,
// as far as they can still be reached.
void takeInheritedValues(QPDFObjectHandle page) {
    static const char* const keys[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
    std::set<QPDFObjGen> seen;
    QPDFObjectHandle node = page.getKey("/Parent");
    for (int depth = 0; depth < deepestTree && node.isDictionary(); ++depth) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        for (const char* key : keys) {
            if (!page.hasKey(key) && node.hasKey(key))
                page.replaceKey(key, node.getKey(key).shallowCopy());
        }
        node = node.getKey("/Parent");
    }
    if (!page.getKey("/MediaBox").isRectangle()) {
        // What readers assume for a page without a size: US Letter.
        page.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle({0, 0, 612, 792}));
    }
}

// Replaces the page tree with one flat node listing `pages` in order.
void rebuildTree(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages) {
    for (const QPDFObjectHandle& page : pages)
        takeInheritedValues(page);
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (const QPDFObjectHandle& page : pages)
        kids.appendItem(page);
    QPDFObjectHandle node = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Pages /Count " + std::to_string(pages.size()) + " >>"));
    node.replaceKey("/Kids", kids);
    for (QPDFObjectHandle page : pages)
        page.replaceKey("/Parent", node);
    pdf.getRoot().replaceKey("/Pages", node);
    pdf.updateAllPagesCache();
}

// The pages of the tree. qpdf lists a kid that is lost (null) as a page
// too: only dictionaries count.
std::vector<QPDFObjectHandle> pageList(QPDF& pdf, bool& complete) {
    std::vector<QPDFObjectHandle> pages;
    complete = true;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle object = page.getObjectHandle();
        if (object.isDictionary())
            pages.push_back(object);
        else
            complete = false;
    }
    return pages;
}

// --- Reading the raw bytes

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

struct ObjectHeader {
    qsizetype offset = 0;  // of the object number
    long long number = 0;
    long long generation = 0;
    qsizetype body = 0;  // just after "obj"
};

// Every "N G obj" in the bytes.
std::vector<ObjectHeader> objectHeaders(const QByteArray& bytes) {
    std::vector<ObjectHeader> headers;
    const char* data = bytes.constData();
    for (qsizetype at = bytes.indexOf("obj"); at >= 0; at = bytes.indexOf("obj", at + 3)) {
        if (at + 3 < bytes.size() && std::isalpha(static_cast<unsigned char>(data[at + 3])))
            continue;  // "objstm" and the like
        qsizetype i = at - 1;
        auto number = [&](long long& value) {
            while (i >= 0 && isSpace(data[i]))
                --i;
            const qsizetype end = i + 1;
            while (i >= 0 && isDigit(data[i]))
                --i;
            if (end - (i + 1) < 1 || end - (i + 1) > 10)
                return false;
            value = std::atoll(std::string(data + i + 1, size_t(end - (i + 1))).c_str());
            return true;
        };
        ObjectHeader header;
        if (!number(header.generation) || !number(header.number) || header.number <= 0)
            continue;
        if (i >= 0 && !isSpace(data[i]) && data[i] != '>' && data[i] != ']' && data[i] != '}')
            continue;
        header.offset = i + 1;
        header.body = at + 3;
        headers.push_back(header);
    }
    return headers;
}

// Whether the dictionary that starts the object's body says /Type `type`.
bool bodyHasType(const QByteArray& bytes, const ObjectHeader& header, const QByteArray& type) {
    const QByteArray body = bytes.mid(header.body, 4096);
    qsizetype end = body.size();
    for (const char* stop : {"stream", "endobj"}) {
        const qsizetype found = body.indexOf(stop);
        if (found >= 0)
            end = std::min(end, found);
    }
    const QByteArray dict = body.left(end);
    for (qsizetype at = dict.indexOf("/Type"); at >= 0; at = dict.indexOf("/Type", at + 5)) {
        qsizetype i = at + 5;
        while (i < dict.size() && isSpace(dict[i]))
            ++i;
        if (dict.mid(i, type.size()) == type &&
            (i + type.size() >= dict.size() ||
             !std::isalnum(static_cast<unsigned char>(dict[i + type.size()])))) {
            return true;
        }
    }
    return false;
}

// Whether the catalog's /Pages names an object of the bytes that says
// /Type /Pages: its page tree is there, whatever state it is in.
bool treeInBytes(const QByteArray& bytes, const std::vector<ObjectHeader>& headers,
                 const ObjectHeader& catalog) {
    const QByteArray body = bytes.mid(catalog.body, 4096);
    const qsizetype at = body.indexOf("/Pages");
    if (at < 0)
        return false;
    qsizetype i = at + 6;
    while (i < body.size() && isSpace(body[i]))
        ++i;
    const qsizetype start = i;
    while (i < body.size() && isDigit(body[i]) && i - start < 10)
        ++i;
    if (i == start)
        return false;
    const long long number = std::atoll(body.mid(start, i - start).constData());
    return std::any_of(headers.begin(), headers.end(), [&](const ObjectHeader& header) {
        return header.number == number && bodyHasType(bytes, header, "/Pages");
    });
}

std::unique_ptr<QPDF> openBytes(const QString& path, const QByteArray& bytes) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->setAttemptRecovery(true);
    auto* buffer = new Buffer(size_t(bytes.size()));
    std::memcpy(buffer->getBuffer(), bytes.constData(), size_t(bytes.size()));
    pdf->processInputSource(
        std::make_shared<BufferInputSource>(nativePath(path), buffer, /*own_memory=*/true));
    return pdf;
}

// qpdf's reading of `bytes` when it finds all pages; nothing otherwise.
std::unique_ptr<QPDF> tryBytes(const QString& path, const QByteArray& bytes) {
    try {
        std::unique_ptr<QPDF> pdf = openBytes(path, bytes);
        if (findAllPages(*pdf))
            return pdf;
    } catch (const std::exception&) {
    }
    return nullptr;
}

}  // namespace

bool findAllPages(QPDF& pdf) {
    std::vector<QPDFObjectHandle> pages;
    bool treeRead = true;
    bool complete = true;
    try {
        pages = pageList(pdf, complete);
    } catch (const std::exception&) {
        treeRead = false;
    }
    // What the tree's root states counts even when the tree cannot be walked.
    long long declared = -1;
    try {
        declared = declaredCount(pdf);
    } catch (const std::exception&) {
        declared = -1;
    }
    const bool damaged = !treeRead || !complete || pdf.anyWarnings();
    const auto found = static_cast<long long>(pages.size());
    if (treeRead && complete && found > 0 && found == declared)
        return true;
    if (treeRead && found == 0 && declared <= 0 && !damaged)
        return true;  // a sound file without pages

    try {
        std::vector<QPDFObjectHandle> objects = pageObjectsInFileOrder(pdf);
        if (objects.size() > pages.size())
            pages = std::move(objects);
        if (pages.empty())
            return false;
        rebuildTree(pdf, pages);
        if (pageList(pdf, complete).size() != pages.size() || !complete)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return !damaged || static_cast<long long>(pages.size()) >= declared;
}

long long LostContents::weight() const {
    return unknown ? mostPages : static_cast<long long>(pages.size());
}

LostContents lostPageContents(QPDF& pdf) {
    LostContents lost;
    // A sound file has nothing lost, and its pages need not all be read here.
    if (!pdf.anyWarnings())
        return lost;
    try {
        long long number = 0;
        for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            ++number;
            // qpdf says there is no key where a reference leads nowhere, but
            // still hands out the reference (qpdf 12 a plain null when its
            // table does not list the object at all: a page without
            // contents, as far as any reading can tell).
            QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
            if (contents.isNull() && !contents.isIndirect())
                continue;  // a blank page
            bool whole = contents.isStream();
            if (contents.isArray()) {
                whole = true;
                for (int i = 0; i < contents.getArrayNItems(); ++i)
                    whole = whole && contents.getArrayItem(i).isStream();
            }
            if (!whole)
                lost.pages.push_back(number);
        }
    } catch (const std::exception&) {
        lost.pages.clear();
        lost.unknown = true;
    }
    return lost;
}

std::unique_ptr<QPDF> openWithNewEnd(const QString& path) {
    const QByteArray original = SourceFile(path).readAll(largestCopy);
    if (original.isEmpty())
        return nullptr;
    const std::vector<ObjectHeader> headers = objectHeaders(original);

    // A file with cross-reference streams whose startxref is lost or wrong:
    // qpdf's repair cannot see into object streams, so point it at the last
    // cross-reference stream instead.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (bodyHasType(original, *it, "/XRef")) {
            const QByteArray end = "\nstartxref\n" + QByteArray::number(it->offset) + "\n%%EOF\n";
            if (auto pdf = tryBytes(path, original + end))
                return pdf;
            break;
        }
    }

    // A file whose trailer is lost: a new one naming the last catalog found,
    // or else a new catalog (below). startxref 0 makes qpdf rebuild the
    // table from the objects.
    long long highest = 0;
    std::optional<ObjectHeader> catalog;
    for (const ObjectHeader& header : headers) {
        highest = std::max(highest, header.number);
        if (bodyHasType(original, header, "/Catalog"))
            catalog = header;
    }
    if (highest >= mostPages * 10)
        return nullptr;
    const auto trailer = [](long long size, const QByteArray& root) {
        return "trailer\n<< /Size " + QByteArray::number(size) + " /Root " + root +
               " R >>\nstartxref\n0\n%%EOF\n";
    };
    if (catalog) {
        const QByteArray root =
            QByteArray::number(catalog->number) + ' ' + QByteArray::number(catalog->generation);
        if (auto pdf = tryBytes(path, original + '\n' + trailer(highest + 1, root)))
            return pdf;
        if (treeInBytes(original, headers, *catalog))
            return nullptr;
    }
    // No catalog, or one whose tree is lost: a new catalog whose tree lists
    // the page objects found in the bytes, in file order. qpdf 12 opens no
    // file whose tree has no /Kids (where a lost tree leaves the found
    // catalog) and, when it rebuilt the table, no tree without pages; qpdf
    // 11 also finds pages the bytes do not show (inside object streams) when
    // the tree is empty.
    QByteArray kids;
    long long pageCount = 0;
    std::set<long long> listed;
    for (const ObjectHeader& header : headers) {
        if (pageCount < mostPages && bodyHasType(original, header, "/Page") &&
            listed.insert(header.number).second) {
            kids += QByteArray::number(header.number) + ' ' +
                    QByteArray::number(header.generation) + " R ";
            ++pageCount;
        }
    }
    const QByteArray catalogNumber = QByteArray::number(highest + 1);
    const QByteArray treeNumber = QByteArray::number(highest + 2);
    const QByteArray end = '\n' + catalogNumber + " 0 obj\n<< /Type /Catalog /Pages " + treeNumber +
                           " 0 R >>\nendobj\n" + treeNumber + " 0 obj\n<< /Type /Pages /Kids [" +
                           kids + "] /Count " + QByteArray::number(pageCount) + " >>\nendobj\n" +
                           trailer(highest + 3, catalogNumber + " 0");
    return tryBytes(path, original + end);
}

}  // namespace PDFTools::detail
