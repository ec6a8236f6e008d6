// The model's state, its stored options and the editing of the list.
#include "ConvertModel.h"

#include "FilePanels.h"
#include "Lang.h"
#include "SettingsStore.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// These keys tie readOptions to the setters: a value is found again at the next start only while
// both sides use the same key, and renaming one makes the stored choice read as missing.
const QString kImageFormat = QStringLiteral("imageFormat");
const QString kImageQuality = QStringLiteral("imageQuality");
const QString kImageMaxPixel = QStringLiteral("imageMaxPixel");
const QString kStripMetadata = QStringLiteral("stripMetadata");
const QString kPdfAction = QStringLiteral("pdfAction");
const QString kVideoQuality = QStringLiteral("videoQuality");
const QString kOutputFolder = QStringLiteral("outputFolder");

// Each mode has a size limit of its own, so a limit set for videos does not touch images or PDFs.
// readOptions and setMaxBytes both get their key here, which keeps reading and writing in step.
QString maxBytesKey(Mode mode) {
    switch (mode) {
        case Mode::image:
            return QStringLiteral("imageMaxBytes");
        case Mode::pdf:
            return QStringLiteral("pdfMaxBytes");
        case Mode::video:
            return QStringLiteral("videoMaxBytes");
    }
    return {};
}

// The stores hand back typed values (memory) or their text (INI files);
// text that does not parse as the type counts as missing.
std::optional<double> readDouble(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toDouble();
        case QMetaType::QString: {
            // Surrounding spaces are tolerated, so " 0.8 " reads as 0.8, while "high" yields no
            // value and leaves the default to the caller.
            bool ok = false;
            const double parsed = value.toString().trimmed().toDouble(&ok);
            if (ok)
                return parsed;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Like an integer reading of a preference: a number is truncated, text that
// holds a number is parsed, anything else reads 0.
qint64 readInteger(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return value.toLongLong();
        // Booleans have to be answered here, because readDouble treats them as missing and they
        // would end up as 0.
        case QMetaType::Bool:
            return value.toBool() ? 1 : 0;
        default:
            break;
    }
    if (const std::optional<double> number = readDouble(value)) {
        // Whole numbers are read from their text first, since a double is exact only up to 2^53:
        // "9007199254740993" would come back from it as 9007199254740992. Text such as "1500.7"
        // fails this reading and is truncated to 1500 below.
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 exact = text.toLongLong(&ok);
        if (ok)
            return exact;
        // Converting a double outside the range of qint64 is undefined, so the bound sits just
        // inside 2^63 (about 9.22e18). "1e19" gets here, because it is no plain integer text, and
        // reads 0.
        if (*number >= 9.2e18 || *number <= -9.2e18)
            return 0;
        return static_cast<qint64>(*number);
    }
    return 0;
}

// Only the exact lower-case words count. Numbers and other spellings such as "TRUE" give no value,
// so the caller's default applies instead of a guessed false.
std::optional<bool> readBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

std::optional<QString> readText(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    return std::nullopt;
}

}  // namespace

// Created on the first call and never deleted, so no destructor of the model runs while static
// objects are being torn down at exit.
ConvertModel& ConvertModel::shared() {
    static ConvertModel* model = new ConvertModel(SettingsStore::shared());
    return *model;
}

// The store is kept by reference and must outlive the model, since each option setter writes to
// it.
ConvertModel::ConvertModel(SettingsStore& store, QObject* parent) : QObject(parent), store_(store) {
    readOptions();
}

// Walks still running are told to stop but not waited for. Each holds its own copy of the pointer
// to the flag, so the flag stays valid after the model is gone.
ConvertModel::~ConvertModel() {
    walksCancel_->store(true);
}

// Fields are assigned directly rather than through the setters: loading must neither write
// defaults back into the store nor emit change signals.
void ConvertModel::readOptions() {
    const ImageOptions defaults;
    imageFormat_ =
        fromRawValue<ImageFormat>(readText(store_.value(kImageFormat)).value_or(QString()))
            .value_or(defaults.format);
    imageQuality_ = readDouble(store_.value(kImageQuality)).value_or(defaults.quality);
    // There is no fallback to ImageOptions here: a missing or unreadable value becomes 0.
    imageMaxPixel_ = readInteger(store_.value(kImageMaxPixel));
    stripMetadata_ = readBool(store_.value(kStripMetadata)).value_or(defaults.stripMetadata);
    pdfAction_ = fromRawValue<PDFAction>(readText(store_.value(kPdfAction)).value_or(QString()))
                     .value_or(PDFAction::merge);
    videoQuality_ =
        fromRawValue<VideoQuality>(readText(store_.value(kVideoQuality)).value_or(QString()))
            .value_or(VideoQuality::p1080);
    // A negative stored limit is raised to 0, the same rule setMaxBytes applies. The array is
    // indexed by the enum's numeric value, so the modes must stay within its bounds.
    for (Mode mode : allCases<Mode>())
        maxBytes_[size_t(mode)] = std::max<qint64>(readInteger(store_.value(maxBytesKey(mode))), 0);
    outputFolderPath_ = readText(store_.value(kOutputFolder)).value_or(QString());
}

// The mode is not written to the store, unlike the options below. The signal is sent even when the
// mode stays the same.
void ConvertModel::setMode(Mode mode) {
    mode_ = mode;
    Q_EMIT modeChanged();
}

void ConvertModel::setMessage(std::optional<QString> message) {
    message_ = std::move(message);
    Q_EMIT messageChanged();
}

// Replaces the whole list and announces it once, so callers edit a copy and hand it over complete.
// setStatus is the exception and edits in place.
void ConvertModel::setItems(QList<FileItem> items) {
    items_ = std::move(items);
    Q_EMIT itemsChanged();
}

void ConvertModel::setLoading(bool loading) {
    loading_ = loading;
    Q_EMIT loadingChanged();
}

// As in the other option setters, the field and the store are updated before the signal, so a slot
// that reads either one sees the new value.
void ConvertModel::setImageFormat(ImageFormat format) {
    imageFormat_ = format;
    store_.setValue(kImageFormat, rawValue(format));
    Q_EMIT imageFormatChanged();
}

void ConvertModel::setImageQuality(double quality) {
    imageQuality_ = quality;
    store_.setValue(kImageQuality, quality);
    Q_EMIT imageQualityChanged();
}

void ConvertModel::setImageMaxPixel(qint64 pixels) {
    imageMaxPixel_ = pixels;
    store_.setValue(kImageMaxPixel, pixels);
    Q_EMIT imageMaxPixelChanged();
}

void ConvertModel::setStripMetadata(bool strip) {
    stripMetadata_ = strip;
    store_.setValue(kStripMetadata, strip);
    Q_EMIT stripMetadataChanged();
}

void ConvertModel::setPdfAction(PDFAction action) {
    pdfAction_ = action;
    store_.setValue(kPdfAction, rawValue(action));
    Q_EMIT pdfActionChanged();
}

void ConvertModel::setVideoQuality(VideoQuality quality) {
    videoQuality_ = quality;
    store_.setValue(kVideoQuality, rawValue(quality));
    Q_EMIT videoQualityChanged();
}

void ConvertModel::setMaxBytes(Mode mode, qint64 bytes) {
    // Clamped before both uses, so the field and the store never disagree about a negative
    // argument.
    bytes = std::max<qint64>(bytes, 0);
    maxBytes_[size_t(mode)] = bytes;
    store_.setValue(maxBytesKey(mode), bytes);
    Q_EMIT maxBytesChanged(mode);
}

void ConvertModel::setOutputFolderPath(const QString& path) {
    outputFolderPath_ = path;
    store_.setValue(kOutputFolder, path);
    Q_EMIT outputFolderPathChanged();
}

// Merging is the one case where a mode shows two kinds, as images can be merged along with PDFs.
// Otherwise an item shows only if its kind is the one the mode accepts.
bool ConvertModel::isVisible(const FileItem& item) const {
    if (mode_ == Mode::pdf && pdfAction_ == PDFAction::merge) {
        return item.kind == FileKind::pdf || item.kind == FileKind::image;
    }
    return item.kind == accepts(mode_);
}

// Keeps the order of the full list. Hidden items stay in items_ and reappear when the mode or the
// PDF action changes back.
QList<FileItem> ConvertModel::visibleItems() const {
    QList<FileItem> visible;
    for (const FileItem& item : items_) {
        if (isVisible(item))
            visible.append(item);
    }
    return visible;
}

qsizetype ConvertModel::hiddenCount() const {
    return std::count_if(items_.cbegin(), items_.cend(),
                         [this](const FileItem& item) { return !isVisible(item); });
}

std::optional<QUrl> ConvertModel::outputFolder() const {
    // An empty path means that no folder was chosen, which callers must tell apart from a real
    // location.
    if (outputFolderPath_.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(outputFolderPath_);
}

void ConvertModel::add(const QList<QUrl>& urls, FileCollector::Order order) {
    // A snapshot taken before the walk starts, because the worker must not read items_ while the
    // main thread may change it. finishAdd checks again for what was added in between.
    QSet<QUrl> existing;
    existing.reserve(items_.size());
    for (const FileItem& item : items_)
        existing.insert(item.url);
    setLoading(true);

    // Classifying and reading sizes happen on the worker too; the main thread
    // only filters against what was listed meanwhile and appends.
    // The result always comes back through the event loop, even when the walk
    // is over before the watcher is set up (a watcher then reports at once),
    // so add() never changes the list before it returns.
    auto* watcher = new QFutureWatcher<FileCollector::Prepared>(this);
    connect(
        watcher, &QFutureWatcherBase::finished, this,
        [this, watcher, existing] {
            const FileCollector::Prepared prepared = watcher->result();
            // Deleted later rather than at once, because this code runs inside a signal of the
            // watcher itself.
            watcher->deleteLater();
            if (walksCancel_->load())
                return;
            setLoading(false);
            finishAdd(prepared, existing);
            Q_EMIT addFinished();
        },
        Qt::QueuedConnection);
    // Walks have a pool of their own, which nothing ever waits for: the
    // global one is waited for when the application object goes, and a walk
    // of a dead network folder may never end. A walk holds nothing of the
    // model's, only its inputs and the flag that stops it.
    static QThreadPool* const walkPool = new QThreadPool;
    // The future is set only after the connection exists, so a walk that ends immediately is still
    // reported. Everything is captured by value, including the pointer to the flag, so the walk
    // can outlive the model.
    watcher->setFuture(QtConcurrent::run(walkPool, [urls, existing, order, cancel = walksCancel_] {
        const FileCollector::Collected collected =
            FileCollector::collect(urls, order, cancel.get());
        FileCollector::Prepared prepared =
            FileCollector::prepare(collected.files, existing, collected.truncated, cancel.get());
        // prepare() is not given this count, so it is carried over by hand; without it finishAdd
        // could not report the folders.
        prepared.unreadableFolders = collected.unreadableFolders;
        return prepared;
    }));
}

// Does the preparation on the calling thread and without a cancel flag, then joins the same path
// as add().
void ConvertModel::finishAdd(const QList<QUrl>& files, const QSet<QUrl>& existing, bool truncated) {
    finishAdd(FileCollector::prepare(files, existing, truncated), existing);
}

void ConvertModel::finishAdd(const FileCollector::Prepared& prepared, const QSet<QUrl>& existing) {
    // Joins the snapshot with the current list. A file listed by another add() during the walk is
    // not listed twice, and one removed during the walk is not brought back by it.
    QSet<QUrl> seen = existing;
    for (const FileItem& item : items_)
        seen.insert(item.url);

    QList<FileItem> fresh;
    fresh.reserve(prepared.candidates.size());
    for (const FileItem& candidate : prepared.candidates) {
        if (!seen.contains(candidate.url))
            fresh.append(candidate);
    }

    if (!fresh.isEmpty()) {
        QList<FileItem> items = items_;
        items.append(fresh);
        setItems(std::move(items));
        // The mode changes only when nothing in the whole list, old or new, shows in the current
        // one. With an image listed in image mode, adding a video leaves the mode alone; with an
        // empty list, adding a video and then a PDF switches to video, the kind of the first new
        // item.
        if (visibleItems().isEmpty()) {
            switch (fresh.first().kind) {
                case FileKind::pdf:
                    setMode(Mode::pdf);
                    break;
                case FileKind::video:
                    setMode(Mode::video);
                    break;
                default:
                    setMode(Mode::image);
                    break;
            }
        }
    }

    // One message: the limit, then folders that could not be read (their
    // files are missing without a trace), then skipped files.
    if (prepared.truncated) {
        setMessage(LN("Chỉ lấy %d file đầu tiên.", maxFilesPerAdd));
    } else if (prepared.unreadableFolders > 0) {
        setMessage(LN("Không đọc được %d thư mục; file trong đó chưa được thêm.",
                      prepared.unreadableFolders));
    } else if (prepared.skipped > 0) {
        // Skipped files are mentioned only when neither case above applies. With nothing to
        // report, the earlier message stays.
        setMessage(LN("Bỏ qua %d file không phải ảnh, PDF hay video.", prepared.skipped));
    }
}

// Matches by id, so a caller's copy with an outdated status still finds its item. No signal is
// sent when the item is already gone.
void ConvertModel::remove(const FileItem& item) {
    QList<FileItem> items = items_;
    const qsizetype removed =
        items.removeIf([&](const FileItem& candidate) { return candidate.id == item.id; });
    if (removed > 0)
        setItems(std::move(items));
}

void ConvertModel::clear() {
    setItems({});
}

void ConvertModel::move(const FileItem& item, int by) {
    const qsizetype index = items_.indexOf(item);
    if (index < 0)
        return;
    // The item trades places with the one `by` positions away, and those in between stay put.
    // Positions count hidden items too. Moving the first item by -1 gives target -1 and does
    // nothing.
    const qsizetype target = index + by;
    if (target < 0 || target >= items_.size())
        return;
    QList<FileItem> items = items_;
    items.swapItemsAt(index, target);
    setItems(std::move(items));
}

void ConvertModel::setStatus(const QUuid& id, const FileItem::Status& status,
                             const std::optional<QUrl>& output) {
    const auto it = std::find_if(items_.cbegin(), items_.cend(),
                                 [&](const FileItem& item) { return item.id == id; });
    // The item may have been removed from the list since the work on it began, so an unknown id is
    // ignored.
    if (it == items_.cend())
        return;
    // Changed in place: with 20000 items a copy of the list per status would
    // make every progress report cost milliseconds.
    const qsizetype index = it - items_.cbegin();
    items_[index].status = status;
    Q_EMIT itemsChanged();
    // Without an output the item keeps the one it had. With one, listeners are notified twice, and
    // at the first signal the new status still stands beside the old output.
    if (output) {
        items_[index].output = *output;
        Q_EMIT itemsChanged();
    }
}

void ConvertModel::chooseFiles() {
    if (!panels_)
        return;
    // The panel answers later; the model may be gone by then.
    panels_->chooseFiles([self = QPointer<ConvertModel>(this)](const QList<QUrl>& urls) {
        if (self)
            self->add(urls);
    });
}

void ConvertModel::chooseOutputFolder() {
    if (!panels_)
        return;
    panels_->chooseFolder(L("Chọn"), [self = QPointer<ConvertModel>(this)](const QUrl& folder) {
        // An empty URL leaves the current folder as it is. The local path is stored, which
        // outputFolder() turns back into a URL.
        if (self && !folder.isEmpty())
            self->setOutputFolderPath(folder.toLocalFile());
    });
}
