#include "FileListModel.h"

#include "ConvertModel.h"
#include "Lang.h"

namespace {

// Whether a row shows the same thing: the id fixes the file, so only what
// can change is compared (a file location compare costs more than all of
// this).
bool sameRow(const FileItem& a, const FileItem& b) {
    return a.id == b.id && a.status == b.status && a.size == b.size && a.output == b.output;
}

}  // namespace

FileListModel::FileListModel(ConvertModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model), items_(model.visibleItems()) {
    connect(&model_, &ConvertModel::itemsChanged, this, &FileListModel::scheduleRefresh);
    connect(&model_, &ConvertModel::modeChanged, this, &FileListModel::scheduleRefresh);
    connect(&model_, &ConvertModel::pdfActionChanged, this, &FileListModel::scheduleRefresh);
    // Status texts (sizes, "Đang xử lý…") are in the interface language.
    connect(&Lang::shared(), &Lang::choiceChanged, this, [this] {
        if (!items_.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1));
    });
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= items_.size())
        return {};
    const FileItem& item = items_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return item.url.fileName();
        case StatusTextRole:
            return statusText(item);
        case Qt::AccessibleDescriptionRole:
            return spokenStatus(item);
        case Qt::ToolTipRole:
            if (item.status.kind() == FileItem::Status::Case::failed)
                return item.status.text();
            // The row says only that there are notes; here they are whole.
            if (!item.status.warnings().isEmpty())
                return item.status.warnings().join(u'\n');
            return {};
        default:
            return {};
    }
}

void FileListModel::scheduleRefresh() {
    if (pending_)
        return;
    pending_ = true;
    QMetaObject::invokeMethod(this, &FileListModel::refresh, Qt::QueuedConnection);
}

void FileListModel::refresh() {
    pending_ = false;
    apply(model_.visibleItems());
    Q_EMIT refreshed();
}

void FileListModel::apply(QList<FileItem> items) {
    const qsizetype oldSize = items_.size();
    const qsizetype newSize = items.size();

    // Same length: a status change or two rows swapped. Changed rows are
    // announced in runs, so a status change repaints one row.
    if (newSize == oldSize) {
        QList<std::pair<int, int>> runs;
        for (qsizetype i = 0; i < newSize; ++i) {
            if (sameRow(items_.at(i), items.at(i)))
                continue;
            if (!runs.isEmpty() && runs.last().second == i - 1)
                runs.last().second = int(i);
            else
                runs.append({int(i), int(i)});
        }
        items_ = std::move(items);
        for (const auto& [first, last] : runs)
            Q_EMIT dataChanged(index(first), index(last));
        return;
    }

    // The ids up to the first difference, and whether the rest lines up
    // with one row removed.
    qsizetype common = 0;
    const qsizetype shorter = std::min(oldSize, newSize);
    while (common < shorter && items_.at(common).id == items.at(common).id)
        ++common;

    if (newSize > oldSize && common == oldSize) {
        QList<int> changed;
        for (qsizetype i = 0; i < oldSize; ++i) {
            if (!sameRow(items_.at(i), items.at(i)))
                changed << int(i);
        }
        beginInsertRows({}, int(oldSize), int(newSize) - 1);
        items_ = std::move(items);
        endInsertRows();
        for (int row : changed)
            Q_EMIT dataChanged(index(row), index(row));
        return;
    }
    if (newSize == oldSize - 1) {
        bool rest = true;
        for (qsizetype i = common; i < newSize && rest; ++i)
            rest = items_.at(i + 1).id == items.at(i).id;
        if (rest) {
            beginRemoveRows({}, int(common), int(common));
            items_.removeAt(common);
            endRemoveRows();
            // The kept rows may have changed too; their content is copied
            // over without a second notice when unchanged.
            for (qsizetype i = 0; i < newSize; ++i) {
                if (!sameRow(items_.at(i), items.at(i))) {
                    items_[i] = items.at(i);
                    Q_EMIT dataChanged(index(int(i)), index(int(i)));
                }
            }
            return;
        }
    }
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

QString statusText(const FileItem& item) {
    switch (item.status.kind()) {
        case FileItem::Status::Case::waiting:
            return formatBytes(item.size);
        case FileItem::Status::Case::working:
            if (item.status.progress() > 0)
                return QStringLiteral("%1%").arg(int(item.status.progress() * 100));
            return L("Đang xử lý…");
        case FileItem::Status::Case::done:
        case FileItem::Status::Case::failed:
        case FileItem::Status::Case::cancelled:
            return shownText(item.status);
    }
    return {};
}

QString spokenStatus(const FileItem& item) {
    switch (item.status.kind()) {
        case FileItem::Status::Case::waiting:
            return L("Đang chờ, %@", formatBytes(item.size));
        case FileItem::Status::Case::working:
            if (item.status.progress() > 0)
                return L("Đang xử lý %d %%", int(item.status.progress() * 100));
            return L("Đang xử lý…");
        case FileItem::Status::Case::done:
            if (!item.status.warnings().isEmpty()) {
                return L("Xong, %1$@. Ghi chú: %2$@", item.status.text(),
                         item.status.warnings().join(u' '));
            }
            return L("Xong, %@", item.status.text());
        case FileItem::Status::Case::failed:
            return L("Lỗi: %@", item.status.text());
        case FileItem::Status::Case::cancelled:
            // Its text says it in words already, in the language of now.
            return L("Đã huỷ");
    }
    return {};
}
