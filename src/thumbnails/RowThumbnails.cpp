#include "RowThumbnails.h"

#include "ThumbnailCache.h"

namespace {

// Rows that scrolled away long ago are not worth a lookup; they ask again
// when they are painted again.
constexpr size_t kQueueBound = 256;

}  // namespace

RowThumbnails::RowThumbnails(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
}

RowThumbnails::~RowThumbnails() {
    {
        const std::lock_guard held(queue_->lock);
        queue_->paths.clear();
    }
    pool_.waitForDone();
}

QImage RowThumbnails::thumbnail(const QString& path, int pixels) {
    const auto known = entries_.constFind(path);
    if (known != entries_.cend() && known->pixels == pixels)
        return known->image;
    entries_.insert(path, Entry{pixels, false, QImage()});
    bool start = false;
    {
        const std::lock_guard held(queue_->lock);
        queue_->paths.emplace_back(path, pixels);
        if (queue_->paths.size() > kQueueBound) {
            entries_.remove(queue_->paths.front().first);
            queue_->paths.pop_front();
        }
        start = queue_->paths.size() == 1;
    }
    if (start)
        lookUpNext();
    return {};
}

std::optional<QImage> RowThumbnails::known(const QString& path, int pixels) const {
    const auto entry = entries_.constFind(path);
    if (entry == entries_.cend() || entry->pixels != pixels || !entry->looked)
        return std::nullopt;
    return entry->image;
}

void RowThumbnails::forget(const QString& path) {
    entries_.remove(path);
    const std::lock_guard held(queue_->lock);
    std::erase_if(queue_->paths, [&path](const auto& queued) { return queued.first == path; });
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
        QMetaObject::invokeMethod(
            this, [this, path, pixels, image] { found(path, pixels, image); },
            Qt::QueuedConnection);
    });
}

void RowThumbnails::found(const QString& path, int pixels, const QImage& image) {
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
        entry->looked = true;
        entry->image = image;
        if (!image.isNull())
            Q_EMIT ready(path);
    }
    if (more)
        lookUpNext();
}
