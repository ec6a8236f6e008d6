#include "ThumbnailCache.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>

#include <glib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace ThumbnailCache {

namespace {

// The largest folder holds 1024-pixel squares; a PNG of those is a few
// megabytes at most. Anything larger is not a thumbnail.
constexpr qint64 largestFile = qint64(8) << 20;
constexpr int largestSide = 1024;

const QByteArray uriKey = QByteArrayLiteral("Thumb::URI");
const QByteArray mtimeKey = QByteArrayLiteral("Thumb::MTime");
const QByteArray sizeKey = QByteArrayLiteral("Thumb::Size");

quint32 bigEndian(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

// The PNG signature and a first chunk IHDR with sides within the bound,
// checked on the bytes before any decoder sees them.
bool plainPngWithin(const QByteArray& bytes) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.size() < 33 || !bytes.startsWith(signature))
        return false;
    if (bigEndian(bytes.constData() + 8) != 13 || bytes.mid(12, 4) != "IHDR")
        return false;
    const quint32 width = bigEndian(bytes.constData() + 16);
    const quint32 height = bigEndian(bytes.constData() + 20);
    return width > 0 && height > 0 && width <= largestSide && height <= largestSide;
}

// The keys and values of the PNG's tEXt chunks and uncompressed iTXt chunks,
// walked with every length checked against the bytes at hand. (Qt's PNG
// reader cannot be asked: it cuts keys at their first colon, and every key
// of the cache has two.)
QHash<QByteArray, QByteArray> textChunks(const QByteArray& bytes) {
    QHash<QByteArray, QByteArray> texts;
    qsizetype at = 8;
    while (at + 12 <= bytes.size()) {
        const qint64 length = bigEndian(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (length > bytes.size() - at - 12)
            break;
        const QByteArray data = bytes.mid(at + 8, qsizetype(length));
        const qsizetype nul = data.indexOf('\0');
        if (type == "tEXt" && nul > 0) {
            texts.insert(data.left(nul), data.mid(nul + 1));
        } else if (type == "iTXt" && nul > 0 && nul + 2 < data.size() && data[nul + 1] == 0) {
            // Uncompressed: key, flag, method, language tag, translated key, text.
            const qsizetype language = data.indexOf('\0', nul + 3);
            const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
            if (translated >= 0)
                texts.insert(data.left(nul), data.mid(translated + 1));
        }
        if (type == "IEND")
            break;
        at += 12 + qsizetype(length);
    }
    return texts;
}

QByteArray chunk(const QByteArray& type, const QByteArray& data) {
    QByteArray out;
    const quint32 length = quint32(data.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    const QByteArray body = type + data;
    out.append(body);
    const quint32 crc =
        quint32(::crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((crc >> shift) & 0xff));
    return out;
}

// `png` with a tEXt chunk for each key placed right after its IHDR, where
// every reader finds them before the picture data.
QByteArray withTexts(const QByteArray& png,
                     const std::vector<std::pair<QByteArray, QByteArray>>& texts) {
    constexpr qsizetype afterHeader = 8 + 12 + 13;
    QByteArray out = png.left(afterHeader);
    for (const auto& [key, value] : texts)
        out.append(chunk("tEXt", key + '\0' + value));
    out.append(png.mid(afterHeader));
    return out;
}

std::optional<qint64> integerKey(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// The whole of a regular file of at most `limit` bytes, read without
// following a link at its name; nothing when it is missing or larger.
std::optional<QByteArray> readBounded(const QString& path, qint64 limit, bool* tooLarge) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_size > limit) {
        *tooLarge = true;
        ok = false;
    }
    if (ok) {
        bytes.resize(qsizetype(st.st_size));
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(fd, bytes.data() + done, size_t(bytes.size() - done), done);
            if (got <= 0)
                break;
            done += got;
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return bytes;
}

bool makePrivateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int pixels(Size size) {
    return int(size);
}

QString folderName(Size size) {
    switch (size) {
        case Size::normal:
            return QStringLiteral("normal");
        case Size::large:
            return QStringLiteral("large");
        case Size::xLarge:
            return QStringLiteral("x-large");
        case Size::xxLarge:
            return QStringLiteral("xx-large");
    }
    return QStringLiteral("normal");
}

QString uriFor(const QString& absolutePath) {
    const QByteArray native = QFile::encodeName(absolutePath);
    std::unique_ptr<gchar, decltype(&g_free)> uri(
        g_filename_to_uri(native.constData(), nullptr, nullptr), &g_free);
    return uri ? QString::fromUtf8(uri.get()) : QString();
}

QString root() {
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/thumbnails");
}

QString fileFor(const QString& uri, Size size) {
    const QByteArray md5 = QCryptographicHash::hash(uri.toUtf8(), QCryptographicHash::Md5).toHex();
    return root() + u'/' + folderName(size) + u'/' + QString::fromLatin1(md5) +
           QStringLiteral(".png");
}

std::optional<SourceState> stateOf(const QString& absolutePath) {
    struct stat st {};
    if (::stat(QFile::encodeName(absolutePath).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const QString uri = uriFor(absolutePath);
    if (uri.isEmpty())
        return std::nullopt;
    return SourceState{uri, qint64(st.st_mtim.tv_sec), qint64(st.st_size)};
}

Found read(const SourceState& state, Size size) {
    bool tooLarge = false;
    const std::optional<QByteArray> bytes =
        readBounded(fileFor(state.uri, size), largestFile, &tooLarge);
    if (!bytes)
        return {QImage(), tooLarge ? Refusal::tooLarge : Refusal::missing};
    if (!plainPngWithin(*bytes))
        return {QImage(), Refusal::notPng};

    const QHash<QByteArray, QByteArray> texts = textChunks(*bytes);
    if (QString::fromUtf8(texts.value(uriKey)) != state.uri)
        return {QImage(), Refusal::wrongUri};
    if (integerKey(QString::fromLatin1(texts.value(mtimeKey))) != state.mtime)
        return {QImage(), Refusal::stale};
    if (texts.contains(sizeKey) &&
        integerKey(QString::fromLatin1(texts.value(sizeKey))) != state.size)
        return {QImage(), Refusal::stale};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull())
        return {QImage(), Refusal::undecodable};
    return {image, Refusal::none};
}

QImage find(const QString& absolutePath, int wanted) {
    const std::optional<SourceState> state = stateOf(absolutePath);
    if (!state)
        return {};
    constexpr std::array<Size, 4> all{Size::normal, Size::large, Size::xLarge, Size::xxLarge};
    std::vector<Size> order;
    for (const Size size : all) {
        if (pixels(size) >= wanted)
            order.push_back(size);
    }
    for (auto size = all.rbegin(); size != all.rend(); ++size) {
        if (pixels(*size) < wanted)
            order.push_back(*size);
    }
    for (const Size size : order) {
        Found found = read(*state, size);
        if (found.refusal == Refusal::none)
            return found.image;
    }
    return {};
}

bool store(const SourceState& state, Size size, const QImage& image) {
    if (image.isNull() || image.width() > pixels(size) || image.height() > pixels(size))
        return false;
    const QString folder = root() + u'/' + folderName(size);
    if (!QDir().mkpath(QFileInfo(root()).path()) || !makePrivateFolder(root()) ||
        !makePrivateFolder(folder))
        return false;

    QBuffer png;
    png.open(QIODevice::WriteOnly);
    QImageWriter writer(&png, "png");
    if (!writer.write(image))
        return false;
    const QByteArray bytes = withTexts(png.data(), {{uriKey, state.uri.toUtf8()},
                                                    {mtimeKey, QByteArray::number(state.mtime)},
                                                    {sizeKey, QByteArray::number(state.size)},
                                                    {"Software", "Tovira"}});

    const QString target = fileFor(state.uri, size);
    QByteArray temp = QFile::encodeName(target + QStringLiteral(".tovira-XXXXXX"));
    const int fd = ::mkstemp(temp.data());  // made 0600
    if (fd < 0)
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put <= 0)
            break;
        done += put;
    }
    const bool complete = done == bytes.size();
    const bool closed = ::close(fd) == 0;
    if (!complete || !closed ||
        ::rename(temp.constData(), QFile::encodeName(target).constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

}  // namespace ThumbnailCache
