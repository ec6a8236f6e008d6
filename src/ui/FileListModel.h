// The visible items of ConvertModel as a Qt list model, for the file list.
//
// It keeps a snapshot of ConvertModel::visibleItems() because a view asks
// for one row at a time; the snapshot is the model's data, refreshed from it,
// never edited here. The model announces every status change as a change of
// the whole list, which would make the view relayout 20000 rows per file, so
// refreshes are coalesced to once per event-loop pass and compared with the
// snapshot: rows whose item changed get dataChanged, an append becomes an
// insertion, a single removal a removal, and only other changes a reset.
#pragma once

#include "Types.h"

#include <QAbstractListModel>
#include <QList>

class ConvertModel;

class FileListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The status line as text (size, progress, result or error).
        StatusTextRole = Qt::UserRole + 1,
    };

    explicit FileListModel(ConvertModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The item shown in a row; the row must be valid.
    const FileItem& itemAt(int row) const { return items_.at(row); }
    ConvertModel& model() const { return model_; }

    // Brings the snapshot up to date now instead of at the next pass of the
    // event loop.
    void refresh();

Q_SIGNALS:
    // After every refresh that may have changed what the rows show.
    void refreshed();

private:
    void scheduleRefresh();
    void apply(QList<FileItem> items);

    ConvertModel& model_;
    QList<FileItem> items_;
    bool pending_ = false;
};

// The status line of an item as the row shows it.
QString statusText(const FileItem& item);
// The status as a screen reader says it: the state in words first ("Đang
// chờ", "Xong", …), then what the status line shows, so a waiting and a
// converted row no longer read alike.
QString spokenStatus(const FileItem& item);
