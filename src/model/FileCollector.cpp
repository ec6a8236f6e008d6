// Folder walks and natural ordering for adding files, off the main thread.
#include "FileCollector.h"

#include "OutputNaming.h"

#include <QCollator>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <vector>

namespace fs = std::filesystem;

namespace FileCollector {
namespace {

fs::path toFsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QUrl toUrl(const fs::path& path) {
    return QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())));
}

bool isHidden(const fs::path& path) {
    // A copy: filename() is a temporary, and a reference into it would not
    // outlive this statement.
    const std::string name = path.filename().native();
    return !name.empty() && name.front() == '.';
}

bool cancelled(const CancelFlag* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Appends the entries below `folder`, depth first. A folder that cannot be
// opened, or whose listing breaks off, is counted and passed over: the walk
// goes on with its siblings.
void walk(const fs::path& folder, Collected& out, const CancelFlag* cancel) {
    std::vector<fs::directory_iterator> open;
    const auto enter = [&open, &out](const fs::path& path) {
        std::error_code error;
        fs::directory_iterator listing(path, error);
        if (error)
            ++out.unreadableFolders;
        else
            open.push_back(std::move(listing));
    };
    enter(folder);
    while (!open.empty()) {
        if (cancelled(cancel))
            return;
        fs::directory_iterator& listing = open.back();
        if (listing == fs::directory_iterator()) {
            open.pop_back();
            continue;
        }
        const fs::directory_entry entry = *listing;
        std::error_code error;
        listing.increment(error);
        if (error) {
            ++out.unreadableFolders;
            listing = fs::directory_iterator();
        }
        if (isHidden(entry.path()))
            continue;
        // The limit counts everything collected so far, folders and
        // unsupported files included, and is tested before each walk entry.
        if (out.files.size() >= maxFilesPerAdd) {
            out.truncated = true;
            return;
        }
        out.files.append(toUrl(entry.path()));
        // Symbolic links to folders are listed but not entered, so a link
        // that points back up the tree cannot make the walk go round for ever.
        if (entry.symlink_status(error).type() == fs::file_type::directory)
            enter(entry.path());
    }
}

}  // namespace

void sortNaturally(QList<QUrl>& urls) {
    // Qt's collator in the C locale compares code points only, without the
    // numeric mode; a machine without a locale still gets the natural order.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    // Sort keys make each comparison a plain byte compare; the paths are
    // compared as the file manager would order names.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(urls.size());
    for (const QUrl& url : urls)
        keys.push_back(collator.sortKey(url.toLocalFile()));

    std::vector<qsizetype> order(urls.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return keys[a].compare(keys[b]) < 0; });

    QList<QUrl> sorted;
    sorted.reserve(urls.size());
    for (qsizetype index : order)
        sorted.append(urls[index]);
    urls = std::move(sorted);
}

Collected collect(const QList<QUrl>& urls, Order order, const CancelFlag* cancel) {
    Collected result;
    for (const QUrl& url : urls) {
        if (cancelled(cancel))
            return result;
        const fs::path path = toFsPath(url.toLocalFile());
        std::error_code error;
        const qsizetype first = result.files.size();
        if (!url.isLocalFile() || !fs::is_directory(path, error)) {
            result.files.append(url);
            continue;
        }
        walk(path, result, cancel);
        if (order == Order::asGiven) {
            QList<QUrl> found = result.files.mid(first);
            sortNaturally(found);
            result.files.resize(first);
            result.files.append(found);
        }
    }
    if (cancelled(cancel))
        return result;
    if (order == Order::natural)
        sortNaturally(result.files);
    return result;
}

Prepared prepare(const QList<QUrl>& files, const QSet<QUrl>& existing, bool truncated,
                 const CancelFlag* cancel) {
    Prepared prepared;
    prepared.truncated = truncated;
    QSet<QUrl> taken = existing;
    for (const QUrl& url : files) {
        if (cancelled(cancel))
            break;
        const FileKind kind = fileKindFor(url);
        if (kind == FileKind::other) {
            ++prepared.skipped;
            continue;
        }
        // A folder given together with a file inside it would otherwise list
        // that file twice.
        if (taken.contains(url))
            continue;
        taken.insert(url);
        prepared.candidates.append(FileItem(url, kind, fileSize(url)));
    }
    return prepared;
}

}  // namespace FileCollector
