// Thumbnails for the rows of the file list, found off the main thread.
//
// Painting a row asks for its file's thumbnail; the first ask queues the
// file and returns nothing, so the row keeps its type icon until the
// thumbnail is there and ready() asks for a repaint. Rows that are painted,
// that is visible, ask, and the most recent asks are served first, so
// scrolling fills in what is on screen before what has scrolled away; the
// list also asks ahead for the rows just off screen, served after every
// painted row, and drops what rows far away asked.
// Files are looked up in the cache file managers share (ThumbnailCache.h)
// and kept scaled to the size they are drawn at.
//
// A photo, PDF or video without a valid cached thumbnail has one made by the
// maker given (in the program, a converter process of its own), one at a
// time, again the most recent ask first. What is made is written into the
// cache as the freedesktop specification says (the large size for a row
// drawn above 32 pixels, the normal size otherwise), so file managers use it
// too. Making goes on while a conversion batch runs (the program's maker
// runs at the lowest CPU priority, so conversions keep the processors); a
// make that the maker gave up on beside a batch may only have run out of
// time for want of a processor, and is asked once more after the batch. A
// file whose thumbnail could be neither found nor made keeps its type icon
// and is remembered for the session, not in the cache, and not asked again;
// when the maker failed not on the file but otherwise (a logic error, memory
// running out in the program), the cause is logged as a warning.
//
// Lives on the main thread; one background thread does the lookups and
// another the making, and the destructor stops the make in progress and
// waits for both.
#pragma once

#include "Cancel.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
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

    // Asks for `path` at `pixels` as thumbnail() does, but after every ask
    // of a painted row (the row is about to be seen, not seen yet); a
    // painted row that asks later is served as painted.
    void askAhead(const QString& path, int pixels);
    // Drops every ask still queued to be looked up or made for a file not
    // in `near` (its row scrolled far away); the make in progress finishes.
    void keepOnly(const QSet<QString>& near);

    // Makes a PNG thumbnail of the file at `path` that fits a square of
    // `pixels` (128 or 256); throws when the file gives none, and stops once
    // `cancel` is set. Called on the making thread, one call at a time.
    using Maker =
        std::function<QByteArray(const QString& path, int pixels, const CancelFlag& cancel)>;
    // Without a maker (the default), only cached thumbnails are shown. Set
    // before the first ask.
    void setMaker(Maker maker) { maker_ = std::move(maker); }

    // Whether a conversion batch runs now; see the top of this file.
    void setConversionsRunning(bool running);

    // Drops what is known and queued for `path` (its row was removed); a
    // make in progress for it is stopped.
    void forget(const QString& path);
    // Drops every ask still queued to be looked up or made (the rows were
    // all replaced); rows still shown ask again when they are painted. A
    // make in progress finishes.
    void forgetWaiting();

    // Whether the lookup for `path` at `pixels` is done, and with what:
    // nothing while none was made or it is still queued, a null image when
    // no thumbnail was found. Asks for nothing.
    std::optional<QImage> known(const QString& path, int pixels) const;
    // How many asks wait to be made: behind the make in progress, or to be
    // asked once more after the batch.
    int waitingToMake() const { return int(toMake_.size() + afterBatch_.size()); }

Q_SIGNALS:
    // A thumbnail was found for `path`.
    void ready(const QString& path);

private:
    struct Entry {
        int pixels = 0;
        bool looked = false;  // false while queued to be looked up or made
        QImage image;
        bool ahead = false;  // queued behind every painted row's ask
    };
    // The make in progress.
    struct Making {
        QString path;
        int pixels = 0;
        std::shared_ptr<CancelFlag> cancel;
        bool besideBatch = false;  // a batch ran during some of it
    };
    struct Queue {
        std::mutex lock;
        std::deque<std::pair<QString, int>> paths;  // newest at the back
    };

    // Queues the lookup of an ask that has its entry: a painted row's to be
    // served first, one ahead to be served last.
    void queueLookUp(const QString& path, int pixels, bool ahead);
    void lookUpNext();
    void found(const QString& path, int pixels, const QImage& image, bool makeable);
    void makeNext();
    void made(const QString& path, int pixels, const QImage& image, bool stopped, bool refused);

    QHash<QString, Entry> entries_;
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    QThreadPool pool_;

    Maker maker_;
    bool conversionsRunning_ = false;
    // Asks waiting to be made, newest at the back; only the main thread
    // touches it.
    std::deque<std::pair<QString, int>> toMake_;
    // Given up on beside a batch, to be asked again once it is over; and
    // the files asked again so, which are not asked a third time.
    std::deque<std::pair<QString, int>> afterBatch_;
    QSet<QString> askedAgain_;
    std::optional<Making> making_;
    QThreadPool makerPool_;
};
