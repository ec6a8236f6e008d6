#include "RowThumbnails.h"

#include "ThumbnailCache.h"
#include "Types.h"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

// Rows that scrolled away long ago are not worth a lookup; they ask again
// when they are painted again.
constexpr size_t kQueueBound = 256;

// The cache's folder a row drawn `pixels` wide is made for: its lookup
// wants four times the row's size (see lookUpNext), so a row on a plain
// screen makes a normal thumbnail, one on a 2x screen a large one.
ThumbnailCache::Size sizeToMake(int pixels) {
    return pixels * 4 > ThumbnailCache::pixels(ThumbnailCache::Size::normal)
               ? ThumbnailCache::Size::large
               : ThumbnailCache::Size::normal;
}

// Only what the engines make pictures of is worth a converter's time.
bool makeable(const QString& path) {
    const FileKind kind = fileKindFor(QUrl::fromLocalFile(path));
    return kind == FileKind::image || kind == FileKind::pdf || kind == FileKind::video;
}

struct Made {
    QImage image;  // null when none could be made
    // The maker gave up on the file: damaged, or out of its bounds.
    bool refused = false;
};

// The thumbnail `maker` makes of `path` for the cache at `size`, stored
// there under the file's state from before the make. Throws
// ConvertCancelled when stopped.
Made makeAndStore(const RowThumbnails::Maker& maker, const QString& path, ThumbnailCache::Size size,
                  const CancelFlag& cancel) {
    const std::optional<ThumbnailCache::SourceState> state = ThumbnailCache::stateOf(path);
    if (!state)
        return {};
    const int side = ThumbnailCache::pixels(size);
    QByteArray png;
    try {
        png = maker(path, side, cancel);
    } catch (const ConvertCancelled&) {
        throw;
    } catch (const ConvertError&) {
        // Damaged, of a kind without a picture, or a converter that failed:
        // the row keeps its type icon.
        return {{}, true};
    } catch (const std::exception& error) {
        // Not the file's doing but ours, or memory running out in the
        // program itself: the row keeps its type icon all the same, and is
        // not asked again, but the cause is not lost.
        qWarning("Tovira: no thumbnail for %s: %s", qUtf8Printable(path), error.what());
        return {};
    } catch (...) {
        qWarning("Tovira: no thumbnail for %s: an exception of an unknown type",
                 qUtf8Printable(path));
        return {};
    }
    // The PNG came from a process that read an untrusted file: its size is
    // checked before its pixels are decoded.
    QBuffer bytes(&png);
    QImageReader reader(&bytes, "png");
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.width() > side || stated.height() > side)
        return {};
    const QImage image = reader.read();
    if (image.isNull() || image.size() != stated)
        return {};
    // A cache that cannot be written (full disk, read-only home) only
    // costs file managers the thumbnail; the row shows it all the same.
    ThumbnailCache::store(*state, size, image);
    return {image};
}

}  // namespace

RowThumbnails::RowThumbnails(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
    makerPool_.setMaxThreadCount(1);
}

RowThumbnails::~RowThumbnails() {
    {
        const std::lock_guard held(queue_->lock);
        queue_->paths.clear();
    }
    toMake_.clear();
    if (making_)
        making_->cancel->store(true);
    pool_.waitForDone();
    makerPool_.waitForDone();
}

namespace {

// Moves the ask for `path` to the back of `queue`, where the next is taken
// from.
void moveToBack(std::deque<std::pair<QString, int>>& queue, const QString& path) {
    const auto ask = std::find_if(queue.begin(), queue.end(),
                                  [&path](const auto& queued) { return queued.first == path; });
    if (ask == queue.end())
        return;
    std::pair<QString, int> moved = std::move(*ask);
    queue.erase(ask);
    queue.push_back(std::move(moved));
}

}  // namespace

QImage RowThumbnails::thumbnail(const QString& path, int pixels) {
    const auto known = entries_.find(path);
    if (known != entries_.end() && known->pixels == pixels) {
        if (known->ahead && !known->looked) {
            // Asked ahead and painted now: served as painted.
            known->ahead = false;
            moveToBack(toMake_, path);
            const std::lock_guard held(queue_->lock);
            moveToBack(queue_->paths, path);
        }
        return known->image;
    }
    entries_.insert(path, Entry{pixels, false, QImage(), false});
    queueLookUp(path, pixels, false);
    return {};
}

void RowThumbnails::askAhead(const QString& path, int pixels) {
    const auto known = entries_.constFind(path);
    if (known != entries_.cend() && known->pixels == pixels)
        return;
    entries_.insert(path, Entry{pixels, false, QImage(), true});
    queueLookUp(path, pixels, true);
}

void RowThumbnails::queueLookUp(const QString& path, int pixels, bool ahead) {
    bool start = false;
    {
        const std::lock_guard held(queue_->lock);
        if (ahead)
            queue_->paths.emplace_front(path, pixels);
        else
            queue_->paths.emplace_back(path, pixels);
        // The oldest ask goes, or the one asked ahead just now.
        if (queue_->paths.size() > kQueueBound) {
            entries_.remove(queue_->paths.front().first);
            queue_->paths.pop_front();
        }
        start = queue_->paths.size() == 1;
    }
    if (start)
        lookUpNext();
}

void RowThumbnails::keepOnly(const QSet<QString>& near) {
    const auto far = [&near](const auto& queued) { return !near.contains(queued.first); };
    const auto drop = [&](std::deque<std::pair<QString, int>>& queue) {
        for (const auto& queued : queue) {
            if (far(queued))
                entries_.remove(queued.first);
        }
        std::erase_if(queue, far);
    };
    drop(toMake_);
    drop(afterBatch_);
    const std::lock_guard held(queue_->lock);
    drop(queue_->paths);
}

std::optional<QImage> RowThumbnails::known(const QString& path, int pixels) const {
    const auto entry = entries_.constFind(path);
    if (entry == entries_.cend() || entry->pixels != pixels || !entry->looked)
        return std::nullopt;
    return entry->image;
}

void RowThumbnails::forget(const QString& path) {
    entries_.remove(path);
    askedAgain_.remove(path);
    std::erase_if(toMake_, [&path](const auto& queued) { return queued.first == path; });
    std::erase_if(afterBatch_, [&path](const auto& queued) { return queued.first == path; });
    if (making_ && making_->path == path)
        making_->cancel->store(true);
    const std::lock_guard held(queue_->lock);
    std::erase_if(queue_->paths, [&path](const auto& queued) { return queued.first == path; });
}

void RowThumbnails::forgetWaiting() {
    for (const auto& [path, pixels] : toMake_)
        entries_.remove(path);
    toMake_.clear();
    for (const auto& [path, pixels] : afterBatch_)
        entries_.remove(path);
    afterBatch_.clear();
    const std::lock_guard held(queue_->lock);
    for (const auto& [path, pixels] : queue_->paths)
        entries_.remove(path);
    queue_->paths.clear();
}

void RowThumbnails::setConversionsRunning(bool running) {
    conversionsRunning_ = running;
    if (running) {
        if (making_)
            making_->besideBatch = true;
        return;
    }
    // After what rows ask now.
    for (const auto& ask : afterBatch_)
        toMake_.push_front(ask);
    afterBatch_.clear();
    makeNext();
}

// One lookup at a time, each taking the most recent ask; the next starts
// when its result is back on the main thread.
void RowThumbnails::lookUpNext() {
    // `this` outlives the task: the destructor waits for it.
    pool_.start([this, queue = queue_] {
        std::pair<QString, int> next;
        {
            const std::lock_guard held(queue->lock);
            if (queue->paths.empty())
                return;
            next = queue->paths.back();
        }
        const auto [path, pixels] = next;
        // The cache's sizes are made for file managers' icons, several times
        // the size of a row's: the normal size serves a row on a plain
        // screen, the large size a row on a 2x screen.
        QImage image = ThumbnailCache::find(path, pixels * 4);
        if (!image.isNull() && (image.width() > pixels || image.height() > pixels))
            image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const bool worthMaking = image.isNull() && makeable(path);
        QMetaObject::invokeMethod(
            this,
            [this, path, pixels, image, worthMaking] { found(path, pixels, image, worthMaking); },
            Qt::QueuedConnection);
    });
}

void RowThumbnails::found(const QString& path, int pixels, const QImage& image, bool worthMaking) {
    bool more = false;
    {
        const std::lock_guard held(queue_->lock);
        std::erase_if(queue_->paths, [&](const auto& queued) {
            return queued.first == path && queued.second == pixels;
        });
        more = !queue_->paths.empty();
    }
    const auto entry = entries_.find(path);
    if (entry != entries_.end() && entry->pixels == pixels && !entry->looked) {
        if (worthMaking && maker_) {
            // Still queued, now to be made.
            std::erase_if(toMake_, [&path](const auto& queued) { return queued.first == path; });
            if (entry->ahead)
                toMake_.emplace_front(path, pixels);
            else
                toMake_.emplace_back(path, pixels);
            if (toMake_.size() > kQueueBound) {
                entries_.remove(toMake_.front().first);
                toMake_.pop_front();
            }
            makeNext();
        } else {
            entry->looked = true;
            entry->image = image;
            if (!image.isNull())
                Q_EMIT ready(path);
        }
    }
    if (more)
        lookUpNext();
}

// One make at a time, each taking the most recent ask; the next starts
// when its result is back on the main thread.
void RowThumbnails::makeNext() {
    if (making_ || toMake_.empty())
        return;
    const auto [path, pixels] = toMake_.back();
    toMake_.pop_back();
    making_ = Making{path, pixels, std::make_shared<CancelFlag>(false), conversionsRunning_};
    // `this` outlives the task: the destructor stops and waits for it.
    makerPool_.start([this, path, pixels, maker = maker_, cancel = making_->cancel] {
        Made result;
        bool stopped = false;
        try {
            result = makeAndStore(maker, path, sizeToMake(pixels), *cancel);
        } catch (const ConvertCancelled&) {
            stopped = true;
        }
        QImage image = result.image;
        if (!image.isNull() && (image.width() > pixels || image.height() > pixels))
            image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QMetaObject::invokeMethod(
            this,
            [this, path, pixels, image, stopped, refused = result.refused] {
                made(path, pixels, image, stopped, refused);
            },
            Qt::QueuedConnection);
    });
}

void RowThumbnails::made(const QString& path, int pixels, const QImage& image, bool stopped,
                         bool refused) {
    const bool besideBatch = making_ && making_->besideBatch;
    making_.reset();
    const auto entry = entries_.find(path);
    if (entry != entries_.end() && entry->pixels == pixels && !entry->looked) {
        if (stopped) {
            // Only a row that went is stopped; should one still be there,
            // it is made after the others.
            toMake_.emplace_front(path, pixels);
        } else if (refused && besideBatch && !askedAgain_.contains(path)) {
            // The conversions may have left it no processor time within its
            // converter's bounds.
            askedAgain_.insert(path);
            if (conversionsRunning_)
                afterBatch_.emplace_back(path, pixels);
            else
                toMake_.emplace_front(path, pixels);
        } else {
            entry->looked = true;
            entry->image = image;
            if (!image.isNull())
                Q_EMIT ready(path);
        }
    }
    makeNext();
}
