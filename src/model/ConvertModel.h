// The one model of the window: the work list, the mode, the options of the
// three modes, the output folder, and the flags and message the window shows.
//
// It lives on the main thread and is changed only there; every property has a
// signal that fires on every assignment, and the list changes as one value.
// The options are read from the settings store once, when the model is made,
// and written back at every assignment.
#pragma once

#include "Engines.h"
#include "FileCollector.h"
#include "ImageOptions.h"
#include "Types.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <array>
#include <memory>
#include <optional>

class FilePanels;
class SettingsStore;

class ConvertModel : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxFilesPerAdd = FileCollector::maxFilesPerAdd;

    // The window's instance, on SettingsStore::shared(); made on first use,
    // which must be on the main thread.
    static ConvertModel& shared();

    // A model on its own store (the command line and the tests).
    explicit ConvertModel(SettingsStore& store, QObject* parent = nullptr);
    ~ConvertModel() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    const QList<FileItem>& items() const { return items_; }
    bool running() const { return running_; }
    const std::optional<QString>& message() const { return message_; }
    void setMessage(std::optional<QString> message);
    bool loading() const { return loading_; }

    ImageFormat imageFormat() const { return imageFormat_; }
    void setImageFormat(ImageFormat format);
    double imageQuality() const { return imageQuality_; }
    void setImageQuality(double quality);
    qint64 imageMaxPixel() const { return imageMaxPixel_; }
    void setImageMaxPixel(qint64 pixels);
    bool stripMetadata() const { return stripMetadata_; }
    void setStripMetadata(bool strip);
    PDFAction pdfAction() const { return pdfAction_; }
    void setPdfAction(PDFAction action);
    VideoQuality videoQuality() const { return videoQuality_; }
    void setVideoQuality(VideoQuality quality);
    // The size limit of a mode's outputs in bytes; 0 (the default) sets
    // none. A PDF split has no limit; its mode's limit holds for merge and
    // compress. A negative value is stored as 0.
    qint64 maxBytes(Mode mode) const { return maxBytes_[size_t(mode)]; }
    void setMaxBytes(Mode mode, qint64 bytes);
    const QString& outputFolderPath() const { return outputFolderPath_; }
    void setOutputFolderPath(const QString& path);

    // The items of the current mode, in list order: PDFs and images for a
    // merge, otherwise the kind the mode accepts.
    QList<FileItem> visibleItems() const;
    qsizetype hiddenCount() const;
    // The chosen folder for all outputs; none means next to each source.
    std::optional<QUrl> outputFolder() const;

    // Adds files and folders. Returns at once: folders are walked on a
    // background thread and the list changes later, on the main thread.
    // The new files are ordered as FileCollector::collect says for `order`.
    void add(const QList<QUrl>& urls, FileCollector::Order order = FileCollector::Order::natural);
    // Merges the result of a walk into the list: drops what is listed already
    // (`existing`, and whatever other additions listed meanwhile) and what is
    // not an image, PDF or video, appends the rest, switches the mode when the
    // current one would show nothing, and reports the limit, folders that
    // could not be read or skipped files.
    void finishAdd(const QList<QUrl>& files, const QSet<QUrl>& existing, bool truncated);
    void finishAdd(const FileCollector::Prepared& prepared, const QSet<QUrl>& existing);

    // Removes every item with the given item's id.
    void remove(const FileItem& item);
    // Empties the list, hidden items included.
    void clear();
    // Swaps the item (found by value, not by id) with its neighbour `by`
    // places away in the whole list; nothing when either is missing.
    void move(const FileItem& item, int by);
    // Records the state of the item with this id; an output, when given,
    // replaces the earlier one. Nothing when the id is not listed.
    void setStatus(const QUuid& id, const FileItem::Status& status,
                   const std::optional<QUrl>& output = std::nullopt);

    // Runs the files of the current mode, one after another in list order,
    // with the engine of the mode; returns at once. Nothing happens when the
    // list shows no file or a batch is running; an unusable output folder
    // sets the message and starts nothing. Statuses change on the main
    // thread as files finish; failures are summed up in the message at the
    // end.
    void start();
    // Stops a running batch as soon as the engine allows: the file in work
    // is cancelled (shown as "Đã huỷ", not counted as failed) and leaves no
    // output, the files after it stay waiting. For quitting and interrupts;
    // the window offers no stop.
    void cancel();
    // For quitting: cancels the batch and waits until the engine call in
    // work has returned, so that it has removed whatever it was writing
    // before the program ends. Folder walks still running are cancelled and
    // not waited for (a walk may hang on a slow or dead network folder);
    // their results are dropped. The batch is not finished afterwards; the
    // event loop is expected to end.
    void stopForQuit();
    // The engine calls the runner makes; installed once at start-up.
    void setEngines(Engines engines) { engines_ = std::move(engines); }
    // What makes the rows' thumbnails that no file manager cached; none
    // (the default) shows cached ones only. Installed once at start-up,
    // before the window is made. Called off the main thread, during a
    // batch too.
    void setThumbnailMaker(MakeThumbnail make) { makeThumbnail_ = std::move(make); }
    const MakeThumbnail& thumbnailMaker() const { return makeThumbnail_; }

    // The panels the window installs; not owned. Without panels the two
    // choose operations do nothing.
    void setPanels(FilePanels* panels) { panels_ = panels; }
    void chooseFiles();
    void chooseOutputFolder();

Q_SIGNALS:
    void modeChanged();
    void itemsChanged();
    void runningChanged();
    void messageChanged();
    void imageFormatChanged();
    void imageQualityChanged();
    void imageMaxPixelChanged();
    void stripMetadataChanged();
    void pdfActionChanged();
    void videoQualityChanged();
    void maxBytesChanged(Mode mode);
    void outputFolderPathChanged();
    void loadingChanged();
    // An addition has been merged into the list (after `loading` went false).
    void addFinished();
    // A batch has ended (after `running` went false and the summary).
    void batchFinished();

private:
    // The running batch: its files, the options read when it began, and the
    // file in work (progress reports for any other file are dropped).
    struct Batch {
        QList<FileItem> items;
        qsizetype next = 0;
        Mode mode = Mode::image;
        std::optional<QUrl> outputFolder;
        PDFAction action = PDFAction::merge;
        ImageOptions image;
        VideoQuality videoQuality = VideoQuality::p1080;
        qint64 maxBytes = 0;  // the mode's size limit
        std::optional<QUuid> active;
    };
    struct Outcome;

    void readOptions();
    void setRunning(bool running);
    Batch snapshot(QList<FileItem> files) const;
    void runImages();
    void runVideos();
    void runPDF();
    void runNext();
    void runImageFile(const FileItem& item);
    void runVideoFile(const FileItem& item);
    void runSplitFile(const FileItem& item);
    void runCompressFile(const FileItem& item);
    void finishFile(const QUuid& id, const FileItem::Status& status, std::optional<QUrl> output);
    void runMerge();
    void finishBatch();
    QUrl outputFolderFor(const FileItem& item) const;
    template <typename Work, typename Apply>
    void offMainThread(Work work, Apply apply);
    void setItems(QList<FileItem> items);
    void setLoading(bool loading);
    bool isVisible(const FileItem& item) const;

    SettingsStore& store_;
    FilePanels* panels_ = nullptr;

    Mode mode_ = Mode::image;
    QList<FileItem> items_;
    bool running_ = false;
    std::optional<QString> message_;
    // The image options as set, the long-edge limit as stored (0 or less:
    // none), which a batch reads into one ImageOptions when it starts.
    ImageFormat imageFormat_ = ImageOptions{}.format;
    double imageQuality_ = ImageOptions{}.quality;
    qint64 imageMaxPixel_ = 0;
    bool stripMetadata_ = ImageOptions{}.stripMetadata;
    PDFAction pdfAction_ = PDFAction::merge;
    VideoQuality videoQuality_ = VideoQuality::p1080;
    std::array<qint64, 3> maxBytes_{};
    QString outputFolderPath_;
    bool loading_ = false;

    Engines engines_;
    MakeThumbnail makeThumbnail_;
    std::unique_ptr<Batch> batch_;
    std::shared_ptr<CancelFlag> cancel_;
    // Set once, when the model stops: every folder walk still running ends
    // at its next entry, and its result is dropped.
    std::shared_ptr<CancelFlag> walksCancel_ = std::make_shared<CancelFlag>(false);
};
