// Drives the model for one command line run and prints what happens.
#include "CliSession.h"

#include "Lang.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

QString pathOf(const QUrl& url) {
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

bool finished(const FileItem::Status& status) {
    // A stopped file is reported as failed, with its text "Đã huỷ".
    return status.kind() == FileItem::Status::Case::done ||
           status.kind() == FileItem::Status::Case::failed ||
           status.kind() == FileItem::Status::Case::cancelled;
}

}  // namespace

CliSession::CliSession(const CliOptions& options, SettingsStore& store, Engines engines)
    : options_(options), model_(store), out_(stdout), err_(stderr) {
    model_.setEngines(std::move(engines));
    terminal_ = ::isatty(STDERR_FILENO) && !options_.quiet && !options_.json;

    model_.setImageFormat(options_.format);
    model_.setImageQuality(options_.quality);
    model_.setImageMaxPixel(options_.maxPixel);
    model_.setStripMetadata(!options_.keepMetadata);
    model_.setPdfAction(options_.pdfAction);
    model_.setVideoQuality(options_.videoQuality);
    model_.setOutputFolderPath(options_.outputDir.isEmpty()
                                   ? QString()
                                   : QDir::current().absoluteFilePath(options_.outputDir));
    model_.setMode(options_.mode);

    connect(&model_, &ConvertModel::messageChanged, this, &CliSession::printMessage);
    // A finished file's status and its output arrive as two changes of the
    // list; the line is printed once both are in, from the event loop.
    connect(
        &model_, &ConvertModel::itemsChanged, this,
        [this] {
            reportFinishedFiles();
            showProgress();
        },
        Qt::QueuedConnection);
    connect(&model_, &ConvertModel::batchFinished, this, [this] {
        reportFinishedFiles();
        clearProgress();
        if (interruptStatus_)
            return finish(*interruptStatus_);
        const bool allDone = std::all_of(batch_.cbegin(), batch_.cend(), [this](const FileItem& f) {
            return reported_.contains(f.id) &&
                   std::any_of(
                       model_.items().cbegin(), model_.items().cend(), [&](const FileItem& i) {
                           return i.id == f.id && i.status.kind() == FileItem::Status::Case::done;
                       });
        });
        finish(allDone ? 0 : 1);
    });
}

void CliSession::begin() {
    QList<QUrl> urls;
    for (const QString& path : options_.paths) {
        urls << QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    }
    connect(&model_, &ConvertModel::addFinished, this, &CliSession::addingFinished);
    // A person who types `pdf merge cover.pdf scan.jpg` means that order.
    model_.add(urls, FileCollector::Order::asGiven);
}

void CliSession::addingFinished() {
    // The mode of the command line holds even when the files suggested another.
    model_.setMode(options_.mode);
    if (const qsizetype other = model_.hiddenCount(); other > 0) {
        err_ << LN("Bỏ qua %d file không thuộc chế độ này.", other) << Qt::endl;
    }
    batch_ = model_.visibleItems();
    if (batch_.isEmpty()) {
        err_ << "tovira-cli: " << L("Không có file nào để chuyển.") << Qt::endl;
        return finish(2);
    }
    if (interruptStatus_)
        return finish(*interruptStatus_);
    model_.start();
    // start() refuses an unusable output folder; its message was printed.
    if (!model_.running())
        return finish(2);
    showProgress();
}

void CliSession::interrupt(int status) {
    interruptStatus_ = status;
    if (model_.running()) {
        model_.cancel();
    } else if (!model_.loading()) {
        finish(status);
    }
}

void CliSession::printMessage() {
    if (!model_.message())
        return;
    clearProgress();
    err_ << *model_.message() << Qt::endl;
}

void CliSession::reportFinishedFiles() {
    for (const FileItem& item : model_.items()) {
        if (reported_.contains(item.id) || !finished(item.status))
            continue;
        if (!std::any_of(batch_.cbegin(), batch_.cend(),
                         [&](const FileItem& f) { return f.id == item.id; })) {
            continue;
        }
        reported_.insert(item.id);
        const bool done = item.status.kind() == FileItem::Status::Case::done;
        const QString output = done && item.output ? pathOf(*item.output) : QString();
        clearProgress();
        if (options_.json) {
            QJsonObject line{
                {QStringLiteral("source"), pathOf(item.url)},
                {QStringLiteral("status"),
                 done ? QStringLiteral("done") : QStringLiteral("failed")},
                {QStringLiteral("output"), output.isEmpty() ? QJsonValue() : QJsonValue(output)},
                {QStringLiteral("text"), item.status.text()}};
            out_ << QJsonDocument(line).toJson(QJsonDocument::Compact) << Qt::endl;
        } else {
            out_ << (done ? "done" : "failed") << '\t' << pathOf(item.url) << '\t' << output << '\t'
                 << item.status.text() << Qt::endl;
        }
    }
}

void CliSession::showProgress() {
    if (!terminal_ || batch_.isEmpty() || !model_.running())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - lastProgressMs_ < 100)
        return;
    lastProgressMs_ = now;
    qsizetype index = 0;
    for (const FileItem& f : batch_) {
        ++index;
        for (const FileItem& item : model_.items()) {
            if (item.id != f.id || item.status.kind() != FileItem::Status::Case::working)
                continue;
            const int percent = qRound(item.status.progress() * 100);
            err_ << "\r\x1b[K" << index << "/" << batch_.size() << "  " << item.url.fileName()
                 << "  " << percent << "%" << Qt::flush;
            progressShown_ = true;
            return;
        }
    }
}

void CliSession::clearProgress() {
    if (!progressShown_)
        return;
    err_ << "\r\x1b[K" << Qt::flush;
    progressShown_ = false;
}

void CliSession::finish(int status) {
    clearProgress();
    out_.flush();
    err_.flush();
    QCoreApplication::exit(status);
}
