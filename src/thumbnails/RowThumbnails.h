// Thumbnails for the rows of the file list, found off the main thread.
//
// Painting a row asks for its file's thumbnail; the first ask queues the
// file and returns nothing, so the row keeps its type icon until the
// thumbnail is there and ready() asks for a repaint. Only rows that are
// painted, that is visible, ask, and the most recent asks are served first,
// so scrolling fills in what is on screen before what has scrolled away.
// Files are looked up in the cache file managers share (ThumbnailCache.h)
// and kept scaled to the size they are drawn at; a file without a valid
// thumbnail is remembered for the session and not looked up again.
//
// Lives on the main thread; one background thread does the lookups, and
// the destructor waits for the lookup in progress.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class RowThumbnails : public QObject {
    Q_OBJECT

public:
    explicit RowThumbnails(QObject* parent = nullptr);
    ~RowThumbnails() override;

    // The thumbnail of `path` scaled to fit a square of `pixels` device
    // pixels, when one was found; a null image otherwise, after queueing a
    // lookup if none was made for this size.
    QImage thumbnail(const QString& path, int pixels);

    // Drops what is known and queued for `path` (its row was removed).
    void forget(const QString& path);

    // Whether the lookup for `path` at `pixels` is done, and with what:
    // nothing while none was made or it is still queued, a null image when
    // no thumbnail was found. Asks for nothing.
    std::optional<QImage> known(const QString& path, int pixels) const;

Q_SIGNALS:
    // A thumbnail was found for `path`.
    void ready(const QString& path);

private:
    struct Entry {
        int pixels = 0;
        bool looked = false;  // false while queued
        QImage image;
    };
    struct Queue {
        std::mutex lock;
        std::deque<std::pair<QString, int>> paths;  // newest at the back
    };

    void lookUpNext();
    void found(const QString& path, int pixels, const QImage& image);

    QHash<QString, Entry> entries_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    QThreadPool pool_;
};
