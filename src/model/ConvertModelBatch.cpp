// The batch runner: the model's operations that work through the listed
// files with the engine of the mode, one file at a time in list order.
//
// The loop lives on the main thread as a chain of continuations: each engine
// call runs on a worker thread and its outcome comes back to the main thread,
// which records it and starts the next file. Nothing waits in a nested event
// loop, so the window keeps drawing while a batch runs.
#include "ConvertModel.h"

#include "Lang.h"
#include "OutputNaming.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <unistd.h>

// What an engine call hands back to the main thread.
struct ConvertModel::Outcome {
    bool ok = false;
    QString error;               // the text shown for a failure or a stop
    std::optional<QUrl> output;  // the file or folder written
    qint64 size = -1;            // compress: the new size; -1 when not smaller
    bool cancelled = false;      // stopped on request: not a failure
    QStringList warnings;        // the engine's notes about the output

    static Outcome written(const Converted& converted) {
        Outcome outcome;
        outcome.ok = true;
        outcome.output = converted.output;
        outcome.warnings = converted.warnings;
        return outcome;
    }
    // A finished file: its result text, with the engine's warnings.
    FileItem::Status done(QString text) const {
        return FileItem::Status::done(std::move(text), warnings);
    }
};

namespace {

// The text of a failure: the engine's own message, or the description that
// the system gave the error.
QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ConvertError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return L("Không chuyển được file");
    }
}

// The status of a file whose engine call did not succeed.
FileItem::Status unfinished(bool cancelled, const QString& text) {
    return cancelled ? FileItem::Status::cancelled(text) : FileItem::Status::failed(text);
}

bool usableFolder(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.isDir() &&
           ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

}  // namespace

template <typename Work, typename Apply>
void ConvertModel::offMainThread(Work work, Apply apply) {
    // The outcome always comes back through the event loop, so a batch of
    // many quick files never nests one file's continuation inside another's.
    auto* watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, apply = std::move(apply)] {
        const Outcome outcome = watcher->result();
        watcher->deleteLater();
        apply(outcome);
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)] {
        Outcome outcome;
        try {
            outcome = work();
            outcome.ok = true;
        } catch (const ConvertCancelled& stopped) {
            outcome = Outcome{};
            outcome.cancelled = true;
            outcome.error = stopped.message();
        } catch (...) {
            outcome = Outcome{};
            outcome.error = describe(std::current_exception());
        }
        return outcome;
    }));
}

void ConvertModel::setRunning(bool running) {
    running_ = running;
    Q_EMIT runningChanged();
}

void ConvertModel::start() {
    const QList<FileItem> files = visibleItems();
    if (files.isEmpty() || running_)
        return;
    if (const std::optional<QUrl> folder = outputFolder()) {
        const QString path = folder->toLocalFile();
        if (!usableFolder(path)) {
            setMessage(L("Không dùng được thư mục lưu “%@”. Hãy chọn lại nơi lưu.", path));
            return;
        }
    }
    setRunning(true);
    // Every file of the batch is marked waiting in one change of the list;
    // one change per file would redraw a long list thousands of times.
    QSet<QUuid> batchIds;
    for (const FileItem& file : files)
        batchIds.insert(file.id);
    for (FileItem& item : items_) {
        if (batchIds.contains(item.id))
            item.status = FileItem::Status::waiting();
    }
    Q_EMIT itemsChanged();
    cancel_ = std::make_shared<CancelFlag>(false);
    // The mode and every option are read now, with the files: a change made
    // while the batch waits for the event loop or runs belongs to the next.
    batch_ = std::make_unique<Batch>(snapshot(files));

    // The batch itself starts from the event loop, after start() returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            switch (batch_->mode) {
                case Mode::image:
                    runImages();
                    break;
                case Mode::pdf:
                    runPDF();
                    break;
                case Mode::video:
                    runVideos();
                    break;
            }
        },
        Qt::QueuedConnection);
}

ConvertModel::Batch ConvertModel::snapshot(QList<FileItem> files) const {
    Batch batch;
    batch.items = std::move(files);
    batch.mode = mode_;
    batch.outputFolder = outputFolder();
    batch.action = pdfAction_;
    batch.image = {.format = imageFormat_,
                   .quality = imageQuality_,
                   .maxPixel = imageMaxPixel_ >= 1 ? std::optional(imageMaxPixel_) : std::nullopt,
                   .stripMetadata = stripMetadata_,
                   .maxBytes = maxBytes(Mode::image)};
    batch.videoQuality = videoQuality_;
    batch.maxBytes = maxBytes(mode_);
    return batch;
}

void ConvertModel::cancel() {
    if (cancel_)
        cancel_->store(true);
}

void ConvertModel::stopForQuit() {
    cancel();
    walksCancel_->store(true);
    // Engine calls run on the global pool (see offMainThread).
    QThreadPool::globalInstance()->waitForDone();
}

QUrl ConvertModel::outputFolderFor(const FileItem& item) const {
    if (batch_->outputFolder)
        return *batch_->outputFolder;
    return QUrl::fromLocalFile(QFileInfo(item.url.toLocalFile()).absolutePath());
}

void ConvertModel::runImages() {
    runNext();
}

void ConvertModel::runVideos() {
    runNext();
}

void ConvertModel::runPDF() {
    if (batch_->action == PDFAction::merge) {
        runMerge();
    } else {
        runNext();
    }
}

// The next file of an image, video, split or compress batch.
void ConvertModel::runNext() {
    if (batch_->next >= batch_->items.size() || cancel_->load()) {
        finishBatch();
        return;
    }
    const FileItem item = batch_->items[batch_->next++];
    batch_->active = item.id;
    setStatus(item.id, FileItem::Status::working(0));
    switch (batch_->mode) {
        case Mode::image:
            return runImageFile(item);
        case Mode::video:
            return runVideoFile(item);
        case Mode::pdf:
            if (batch_->action == PDFAction::split)
                return runSplitFile(item);
            return runCompressFile(item);
    }
}

// Records the outcome of the file in work and moves on to the next one.
void ConvertModel::finishFile(const QUuid& id, const FileItem::Status& status,
                              std::optional<QUrl> output) {
    batch_->active.reset();
    setStatus(id, status, output);
    runNext();
}

void ConvertModel::runImageFile(const FileItem& item) {
    ImageJob job;
    job.source = item.url;
    job.destination =
        uniqueURL(outputFolderFor(item), baseName(item.url), ext(batch_->image.format));
    job.options = batch_->image;
    offMainThread([engine = engines_.convertImage, job,
                   cancel = cancel_] { return Outcome::written(engine(job, *cancel)); },
                  [this, id = item.id](const Outcome& o) {
                      if (!o.ok)
                          return finishFile(id, unfinished(o.cancelled, o.error), std::nullopt);
                      finishFile(id, o.done(formatBytes(fileSize(*o.output))), o.output);
                  });
}

void ConvertModel::runVideoFile(const FileItem& item) {
    const QUrl to = uniqueURL(outputFolderFor(item), baseName(item.url) + L(" - đã nén"),
                              QStringLiteral("mp4"));
    const VideoQuality quality = batch_->videoQuality;
    const qint64 maxBytes = batch_->maxBytes;
    const QUuid id = item.id;
    // Reports come from a worker thread. They travel through the
    // application object, which outlives the model, and the guard is read
    // only on the main thread; a report is applied only while this file is
    // still the one in work.
    const QPointer<ConvertModel> self(this);
    const ProgressCallback progress = [self, id](double fraction) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, fraction] {
                if (!self || !self->batch_ || self->batch_->active != id)
                    return;
                self->setStatus(id, FileItem::Status::working(fraction));
            },
            Qt::QueuedConnection);
    };
    offMainThread(
        [engine = engines_.convertVideo, source = item.url, to, quality, maxBytes, progress,
         cancel = cancel_] {
            return Outcome::written(engine(source, to, quality, maxBytes, progress, *cancel));
        },
        [this, id](const Outcome& o) {
            // The engine leaves nothing behind when it fails, so there is
            // nothing to remove here; a file that someone else created under
            // the chosen name meanwhile is not ours.
            if (!o.ok)
                return finishFile(id, unfinished(o.cancelled, o.error), std::nullopt);
            finishFile(id, o.done(formatBytes(fileSize(*o.output))), o.output);
        });
}

void ConvertModel::runSplitFile(const FileItem& item) {
    offMainThread([engine = engines_.splitPDF, source = item.url, folder = outputFolderFor(item),
                   cancel = cancel_] { return Outcome::written(engine(source, folder, *cancel)); },
                  [this, id = item.id](const Outcome& o) {
                      if (!o.ok)
                          return finishFile(id, unfinished(o.cancelled, o.error), std::nullopt);
                      finishFile(id, o.done(L("Thư mục %@", o.output->fileName())), o.output);
                  });
}

void ConvertModel::runCompressFile(const FileItem& item) {
    const QUrl to = uniqueURL(outputFolderFor(item), baseName(item.url) + L(" - đã nén"),
                              QStringLiteral("pdf"));
    offMainThread(
        [engine = engines_.compressPDF, source = item.url, to, maxBytes = batch_->maxBytes,
         cancel = cancel_] {
            Outcome outcome;
            if (const std::optional<CompressedPDF> result = engine(source, to, maxBytes, *cancel)) {
                outcome.output = result->output;
                outcome.size = result->size;
                outcome.warnings = result->warnings;
            }
            return outcome;
        },
        [this, id = item.id, sourceSize = item.size](const Outcome& o) {
            if (!o.ok)
                return finishFile(id, unfinished(o.cancelled, o.error), std::nullopt);
            if (!o.output)
                return finishFile(id, FileItem::Status::done(L("Đã nhẹ sẵn, không cần nén")),
                                  std::nullopt);
            const QString text =
                formatBytes(sourceSize) + QStringLiteral(" → ") + formatBytes(o.size);
            finishFile(id, o.done(text), o.output);
        });
}

// A merge treats the whole batch as one job with one output.
void ConvertModel::runMerge() {
    const QList<FileItem> items = batch_->items;
    for (const FileItem& item : items)
        setStatus(item.id, FileItem::Status::working(0));
    const QUrl folder = outputFolderFor(items.first());
    const QUrl to = uniqueURL(folder, L("Đã gộp"), QStringLiteral("pdf"));
    QList<QUrl> inputs;
    for (const FileItem& item : items)
        inputs.append(item.url);

    offMainThread(
        [engine = engines_.mergePDF, inputs, to, maxBytes = batch_->maxBytes, cancel = cancel_] {
            return Outcome::written(engine(inputs, to, maxBytes, *cancel));
        },
        [this, items](const Outcome& o) {
            for (const FileItem& item : items) {
                if (o.ok) {
                    setStatus(item.id, o.done(L("Đã gộp vào %@", o.output->fileName())), o.output);
                } else {
                    setStatus(item.id, unfinished(o.cancelled, o.error));
                }
            }
            finishBatch();
        });
}

void ConvertModel::finishBatch() {
    batch_.reset();
    setRunning(false);
    const auto failed = std::count_if(items_.cbegin(), items_.cend(), [](const FileItem& item) {
        return item.status.kind() == FileItem::Status::Case::failed;
    });
    if (failed > 0) {
        setMessage(
            LN("Có %d file không chuyển được. Rê chuột vào dòng báo lỗi để xem lý do.", failed));
    }
    Q_EMIT batchFinished();
}
