// Drives the model for one command line run and prints what happens.
#include "CliSession.h"

#include "Lang.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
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

// Copies the command line's choices into the model, then connects the signals. As the connections
// come last, a message raised while the settings are applied is not printed.
CliSession::CliSession(const CliOptions& options, SettingsStore& store, Engines engines)
    : options_(options), model_(store), out_(stdout), err_(stderr) {
    model_.setEngines(std::move(engines));
    // The progress line rewrites itself with terminal codes, so it is shown only when standard
    // error is a terminal, and not with --quiet or --json.
    terminal_ = ::isatty(STDERR_FILENO) && !options_.quiet && !options_.json;

    model_.setImageFormat(options_.image.format);
    model_.setImageQuality(options_.image.quality);
    model_.setImageMaxPixel(options_.image.maxPixel.value_or(0));
    model_.setStripMetadata(options_.image.stripMetadata);
    model_.setPdfAction(options_.pdfAction);
    model_.setVideoQuality(options_.videoQuality);
    model_.setMaxBytes(options_.mode, options_.maxBytes);
    // An empty setting must stay empty: resolving it would yield the current folder and send every
    // output there.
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
    connect(&model_, &ConvertModel::batchFinished, this, &CliSession::batchFinished);
}

// Finds the live state of a batch file by its id. The cached position counts only if that row
// still holds the id; otherwise the whole index is rebuilt. Null means the file has left the list.
// Use the pointer at once, before the list can change.
const FileItem* CliSession::current(const QUuid& id) {
    const QList<FileItem>& items = model_.items();
    qsizetype at = positions_.value(id, -1);
    if (at < 0 || at >= items.size() || items[at].id != id) {
        // The list has changed since the positions were taken.
        positions_.clear();
        positions_.reserve(items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            positions_.insert(items[i].id, i);
        at = positions_.value(id, -1);
    }
    return at < 0 ? nullptr : &items[at];
}

void CliSession::batchFinished() {
    // The queued itemsChanged handler may not have run yet, so the last lines are printed here,
    // ahead of the summary.
    reportFinishedFiles();
    clearProgress();
    batchRunning_ = false;
    // An interrupted run ends with the interrupt's status and without a summary.
    if (interruptStatus_)
        return finish(*interruptStatus_);
    printSummary();
    const bool allDone = std::all_of(batch_.cbegin(), batch_.cend(), [this](const FileItem& f) {
        const FileItem* item = current(f.id);
        return item && item->status.kind() == FileItem::Status::Case::done;
    });
    // Zero needs every file of the batch to be done and passed by the reporting. A file that
    // vanished from the list counts as not done and gives 1.
    finish(allDone && reportedUpTo_ == batch_.size() ? 0 : 1);
}

void CliSession::begin() {
    QList<QUrl> urls;
    for (const QString& path : options_.paths) {
        urls << QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    }
    // Connected before add(), so the signal is caught even if adding ends at once.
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
    // Fixes the batch and the order of its lines. The status in these copies goes stale, so later
    // code uses only their ids, through current().
    batch_ = model_.visibleItems();
    if (batch_.isEmpty()) {
        err_ << "tovira-cli: " << L("Không có file nào để chuyển.") << Qt::endl;
        return finish(2);
    }
    // An interrupt that came while files were loading was only noted; it takes effect here, before
    // any work starts.
    if (interruptStatus_)
        return finish(*interruptStatus_);
    model_.start();
    // start() refuses an unusable output folder; its message was printed.
    if (!model_.running())
        return finish(2);
    // Set only after start() has succeeded, because printMessage is silent while it is set and a
    // refusal from start() must be shown.
    batchRunning_ = true;
    showProgress();
}

// Ends the run by its phase. A running batch is cancelled and batchFinished() exits with the
// status; during loading, addingFinished() picks it up; otherwise the exit is immediate.
void CliSession::interrupt(int status) {
    interruptStatus_ = status;
    if (model_.running()) {
        model_.cancel();
    } else if (!model_.loading()) {
        finish(status);
    }
}

void CliSession::printMessage() {
    // The model's summary at the end of a batch points at the window's rows;
    // printSummary says it for the lines printed here.
    if (!model_.message() || batchRunning_)
        return;
    clearProgress();
    err_ << *model_.message() << Qt::endl;
}

// Prints lines in batch order and stops at the first unfinished file. If files 1 and 3 are done
// while 2 is in work, only 1 is printed; once 2 ends, 2 and 3 follow. The counter only grows, so
// no file gets two lines. A file gone from the list is skipped so it cannot hold up the rest.
void CliSession::reportFinishedFiles() {
    while (reportedUpTo_ < batch_.size()) {
        const FileItem* item = current(batch_[reportedUpTo_].id);
        if (item && !finished(item->status))
            return;
        if (item)
            report(*item);
        ++reportedUpTo_;
    }
}

void CliSession::report(const FileItem& item) {
    const bool done = item.status.kind() == FileItem::Status::Case::done;
    const QString output = done && item.output ? pathOf(*item.output) : QString();
    const QStringList& warnings = item.status.warnings();
    clearProgress();
    if (options_.json) {
        QJsonObject line{
            {QStringLiteral("source"), pathOf(item.url)},
            {QStringLiteral("status"), done ? QStringLiteral("done") : QStringLiteral("failed")},
            {QStringLiteral("output"), output.isEmpty() ? QJsonValue() : QJsonValue(output)},
            {QStringLiteral("text"), shownText(item.status)}};
        if (!warnings.isEmpty())
            line.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        out_ << QJsonDocument(line).toJson(QJsonDocument::Compact) << Qt::endl;
        return;
    }
    // No tooltip here: the notes follow the row's text on the same line.
    QString text = shownText(item.status);
    if (!warnings.isEmpty())
        text += QStringLiteral(": ") + warnings.join(QStringLiteral("; "));
    out_ << (done ? "done" : "failed") << '\t' << pathOf(item.url) << '\t' << output << '\t' << text
         << Qt::endl;
}

// Counts each file once as done, done with notes, or failed, where cancelled counts as failed.
// With 5, 1 and 0 the line has two parts, and the hint to the lines above follows because one file
// has notes.
void CliSession::printSummary() {
    qsizetype done = 0;
    qsizetype noted = 0;
    qsizetype failed = 0;
    for (const FileItem& f : std::as_const(batch_)) {
        const FileItem* item = current(f.id);
        if (!item || !finished(item->status))
            continue;
        if (item->status.kind() != FileItem::Status::Case::done)
            ++failed;
        else if (item->status.warnings().isEmpty())
            ++done;
        else
            ++noted;
    }
    QStringList parts;
    if (done > 0)
        parts << LN("%d file xong", done);
    if (noted > 0)
        parts << LN("%d file xong, có ghi chú", noted);
    if (failed > 0)
        parts << LN("%d file không chuyển được", failed);
    if (parts.isEmpty())
        return;
    QString line = parts.join(QStringLiteral("; ")) + u'.';
    if (noted > 0 || failed > 0)
        line += u' ' + L("Lý do và ghi chú nằm ở các dòng phía trên.");
    err_ << line << Qt::endl;
}

void CliSession::showProgress() {
    if (!terminal_ || batch_.isEmpty() || !model_.running())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Redraws at most about ten times a second, however often the list changes.
    if (now - lastProgressMs_ < 100)
        return;
    lastProgressMs_ = now;
    // The file in work is the first one without its line (a merge: all of
    // them at once).
    for (qsizetype index = reportedUpTo_; index < batch_.size(); ++index) {
        const FileItem* item = current(batch_[index].id);
        if (!item)
            continue;
        if (item->status.kind() != FileItem::Status::Case::working)
            return;
        const int percent = qRound(item->status.progress() * 100);
        // Returns to the line start and erases it first, so a shorter name leaves no remains. No
        // newline is written, hence the explicit flush.
        err_ << "\r\x1b[K" << index + 1 << "/" << batch_.size() << "  " << item->url.fileName()
             << "  " << percent << "%" << Qt::flush;
        progressShown_ = true;
        return;
    }
}

// Call before printing any other line, or that text would land behind the progress on the same
// terminal row.
void CliSession::clearProgress() {
    if (!progressShown_)
        return;
    err_ << "\r\x1b[K" << Qt::flush;
    progressShown_ = false;
}

// exit() only tells the event loop to return, so the loop must be running and callers should
// return right after this.
void CliSession::finish(int status) {
    clearProgress();
    out_.flush();
    err_.flush();
    QCoreApplication::exit(status);
}
