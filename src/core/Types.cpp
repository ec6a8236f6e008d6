// Raw values, titles and classification of the shared value types.
#include "Types.h"

#include "Lang.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <utility>

QString rawValue(Mode mode) {
    switch (mode) {
        case Mode::image:
            return QStringLiteral("Ảnh");
        case Mode::pdf:
            return QStringLiteral("PDF");
        case Mode::video:
            return QStringLiteral("Video");
    }
    return {};
}

QString rawValue(PDFAction action) {
    switch (action) {
        case PDFAction::merge:
            return QStringLiteral("Gộp thành 1 file");
        case PDFAction::split:
            return QStringLiteral("Tách từng trang");
        case PDFAction::compress:
            return QStringLiteral("Nén cho nhẹ");
    }
    return {};
}

QString rawValue(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpg:
            return QStringLiteral("JPG");
        case ImageFormat::png:
            return QStringLiteral("PNG");
        case ImageFormat::heic:
            return QStringLiteral("HEIC");
    }
    return {};
}

QString rawValue(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::high:
            return QStringLiteral("Giữ chất lượng");
        case VideoQuality::p1080:
            return QStringLiteral("Nén vừa (1080p)");
        case VideoQuality::p720:
            return QStringLiteral("Nén nhiều (720p)");
        case VideoQuality::p540:
            return QStringLiteral("Nén tối đa (540p)");
    }
    return {};
}

template <>
QList<Mode> allCases<Mode>() {
    return {Mode::image, Mode::pdf, Mode::video};
}
template <>
QList<PDFAction> allCases<PDFAction>() {
    return {PDFAction::merge, PDFAction::split, PDFAction::compress};
}
template <>
QList<ImageFormat> allCases<ImageFormat>() {
    return {ImageFormat::jpg, ImageFormat::png, ImageFormat::heic};
}
template <>
QList<VideoQuality> allCases<VideoQuality>() {
    return {VideoQuality::high, VideoQuality::p1080, VideoQuality::p720, VideoQuality::p540};
}

QString title(Mode mode) {
    return L(rawValue(mode));
}
QString title(PDFAction action) {
    return L(rawValue(action));
}
QString title(VideoQuality quality) {
    return L(rawValue(quality));
}

QString symbol(Mode mode) {
    // Names from the freedesktop icon theme, the counterparts of the
    // "photo", "doc.richtext" and "film" symbols.
    switch (mode) {
        case Mode::image:
            return QStringLiteral("image-x-generic");
        case Mode::pdf:
            return QStringLiteral("application-pdf");
        case Mode::video:
            return QStringLiteral("video-x-generic");
    }
    return {};
}

FileKind accepts(Mode mode) {
    switch (mode) {
        case Mode::image:
            return FileKind::image;
        case Mode::pdf:
            return FileKind::pdf;
        case Mode::video:
            return FileKind::video;
    }
    return FileKind::other;
}

QString mimeType(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpg:
            return QStringLiteral("image/jpeg");
        case ImageFormat::png:
            return QStringLiteral("image/png");
        case ImageFormat::heic:
            return QStringLiteral("image/heic");
    }
    return {};
}

QString ext(ImageFormat format) {
    switch (format) {
        case ImageFormat::jpg:
            return QStringLiteral("jpg");
        case ImageFormat::png:
            return QStringLiteral("png");
        case ImageFormat::heic:
            return QStringLiteral("heic");
    }
    return {};
}

bool lossy(ImageFormat format) {
    return format != ImageFormat::png;
}

QString preset(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::high:
            return QStringLiteral("HighestQuality");
        case VideoQuality::p1080:
            return QStringLiteral("1920x1080");
        case VideoQuality::p720:
            return QStringLiteral("1280x720");
        case VideoQuality::p540:
            return QStringLiteral("960x540");
    }
    return {};
}

namespace {
bool isOrInherits(const QMimeType& type, QLatin1StringView prefix) {
    if (type.name().startsWith(prefix))
        return true;
    const QStringList ancestors = type.allAncestors();
    for (const QString& ancestor : ancestors) {
        if (ancestor.startsWith(prefix))
            return true;
    }
    return false;
}
}  // namespace

QStringList imageExtensionsBeyondMimeDatabase() {
    // Photos the image converter reads whose extension the shared MIME
    // database does not know: stereo pictures of cameras and consoles (a
    // JPEG with more pictures after it) and Samsung's raw files.
    return {QStringLiteral("mpo"), QStringLiteral("srw")};
}

QStringList videoExtensionsBeyondMimeDatabase() {
    // The database files .asf under a container type that Windows Media
    // sound (.wma) shares, yet an .asf is a movie far more often than not.
    return {QStringLiteral("asf")};
}

FileKind fileKindForName(const QString& fileName) {
    // Only the extension decides, as the file manager's type registry would:
    // a name like "Makefile" must not match a whole-name pattern, and the
    // file is never opened.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return FileKind::other;
    const QString extension = fileName.mid(dot + 1).toLower();
    if (extension.isEmpty())
        return FileKind::other;
    if (imageExtensionsBeyondMimeDatabase().contains(extension))
        return FileKind::image;
    if (videoExtensionsBeyondMimeDatabase().contains(extension))
        return FileKind::video;

    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(QStringLiteral("x.") + extension);
    if (types.isEmpty())
        return FileKind::other;
    const QMimeType& type = types.first();

    if (type.inherits(QStringLiteral("application/pdf")))
        return FileKind::pdf;
    if (isOrInherits(type, QLatin1StringView("image/")))
        return FileKind::image;
    if (isOrInherits(type, QLatin1StringView("video/")))
        return FileKind::video;
    return FileKind::other;
}

namespace {

// ".ts" names both MPEG transport streams (TV recordings, camcorders) and Qt
// Linguist translations, and the MIME database lists the translation first.
// The bytes tell them apart as the file manager does: a transport stream is
// 188-byte packets, or 192 with the Blu-ray timestamp before each, every one
// starting with the sync byte 0x47; five in a row settle it.
bool isTransportStream(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4 + 5 * 192);
    for (const auto& [first, stride] : {std::pair{0, 188}, std::pair{4, 192}}) {
        bool synced = head.size() > first + 4 * stride;
        for (int packet = 0; synced && packet < 5; ++packet)
            synced = head[first + packet * stride] == '\x47';
        if (synced)
            return true;
    }
    return false;
}

// ".dat" is any program's data, but on a Video CD (MPEGAV/AVSEQ01.DAT) it is
// the movie: an MPEG program stream, as copied from the disc wrapped in a
// RIFF "CDXA" header, or bare when ripped by sector. The first bytes tell.
bool isVideoCdTrack(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    return (head.startsWith("RIFF") && head.mid(8, 4) == "CDXA") ||
           head.startsWith(QByteArrayLiteral("\x00\x00\x01\xba"));
}

bool mayBeTransportStream(const QString& fileName) {
    static const QMimeDatabase database;
    const QList<QMimeType> types = database.mimeTypesForFileName(fileName);
    return std::any_of(types.cbegin(), types.cend(), [](const QMimeType& type) {
        return type.name() == QLatin1String("video/mp2t");
    });
}

}  // namespace

FileKind fileKindFor(const QUrl& url) {
    // The last path component of the URL, even for a folder whose name ends
    // in an extension.
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')) && path.size() > 1)
        path.chop(1);
    const QString name = path.section(QLatin1Char('/'), -1);
    const FileKind kind = fileKindForName(name);
    // Only a name the database gives to something else first is opened.
    if (kind == FileKind::other && url.isLocalFile() && mayBeTransportStream(name) &&
        isTransportStream(url.toLocalFile()))
        return FileKind::video;
    if (kind == FileKind::other && url.isLocalFile() &&
        name.endsWith(QLatin1String(".dat"), Qt::CaseInsensitive) &&
        isVideoCdTrack(url.toLocalFile()))
        return FileKind::video;
    return kind;
}

FileItem::FileItem(QUrl url, FileKind kind, qint64 size, Status status, std::optional<QUrl> output)
    : id(QUuid::createUuid()),
      url(std::move(url)),
      kind(kind),
      size(size),
      status(std::move(status)),
      output(std::move(output)) {}

QString shownText(const FileItem::Status& status) {
    if (status.kind() != FileItem::Status::Case::done || status.warnings().isEmpty())
        return status.text();
    return L("%@, có ghi chú", status.text());
}

QString formatBytes(qint64 bytes) {
    return Lang::shared().locale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
