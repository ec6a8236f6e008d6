// The shared thumbnail cache: which cached files stand for a file and which
// are refused, and thumbnails stored so that file managers can use them.
// Every test points XDG_CACHE_HOME at a scratch folder.
#include "ThumbnailCache.h"

#include "support/PngChunks.h"
#include "support/TestFiles.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using TestFiles::entries;
using TestFiles::writeFile;
using ThumbnailCache::Refusal;
using ThumbnailCache::Size;

namespace {

struct Keys {
    std::optional<QString> uri;
    std::optional<QString> mtime;
    std::optional<QString> size;
};

// A PNG of `image` with the keys as tEXt chunks, the way file managers
// write them (GNOME after the header, KDE after the picture data).
QByteArray png(const QImage& image, const Keys& keys, bool textsLast = false) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    QByteArray texts;
    const auto add = [&texts](const char* key, const std::optional<QString>& value) {
        if (value)
            texts += PngChunks::pngChunk("tEXt", QByteArray(key) + '\0' + value->toUtf8());
    };
    add("Thumb::URI", keys.uri);
    add("Thumb::MTime", keys.mtime);
    add("Thumb::Size", keys.size);
    QByteArray bytes = buffer.data();
    constexpr qsizetype afterHeader = 8 + 12 + 13;
    const qsizetype end = bytes.size() - 12;
    bytes.insert(textsLast ? end : afterHeader, texts);
    return bytes;
}

QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 30));
    return image;
}

// Changes one byte inside the first IDAT chunk's data, so that its CRC no
// longer matches and the compressed stream is broken.
QByteArray damaged(QByteArray bytes) {
    const qsizetype idat = bytes.indexOf("IDAT");
    bytes[idat + 6] = char(bytes[idat + 6] ^ 0x5a);
    bytes[idat + 7] = char(bytes[idat + 7] ^ 0xa5);
    return bytes;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}  // namespace

class TestThumbnailCache : public QObject {
    Q_OBJECT

private:
    QTemporaryDir scratch_;
    QString source_;

    ThumbnailCache::SourceState state() const { return *ThumbnailCache::stateOf(source_); }
    QString cached(Size size) const { return ThumbnailCache::fileFor(state().uri, size); }
    Keys validKeys() const {
        const ThumbnailCache::SourceState s = state();
        return {s.uri, QString::number(s.mtime), QString::number(s.size)};
    }
    void put(Size size, const QByteArray& bytes) const {
        QVERIFY(QDir().mkpath(QFileInfo(cached(size)).path()));
        QVERIFY(writeFile(cached(size), bytes));
    }

private Q_SLOTS:
    void init() {
        QVERIFY(scratch_.isValid());
        QDir(scratch_.path()).removeRecursively();
        QVERIFY(QDir().mkpath(scratch_.path() + QStringLiteral("/cache")));
        QVERIFY(QDir().mkpath(scratch_.path() + QStringLiteral("/photos")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(scratch_.path() + QStringLiteral("/cache")));
        source_ = scratch_.path() + QStringLiteral("/photos/ảnh 1; bãi biển.jpg");
        QVERIFY(writeFile(source_, QByteArray(5000, 'x')));
    }

    // The URI, and so the cache file's name, must be the one GLib's file
    // managers compute, or their thumbnails are never found.
    void uriAsFileManagersMakeIt_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("uri");
        QTest::newRow("plain") << "/home/lan/a.jpg"
                               << "file:///home/lan/a.jpg";
        QTest::newRow("space, semicolon, hash, question mark")
            << "/tmp/a b;c/d#1?.jpg"
            << "file:///tmp/a%20b%3Bc/d%231%3F.jpg";
        QTest::newRow("Vietnamese") << "/tmp/ảnh.heic"
                                    << "file:///tmp/%E1%BA%A3nh.heic";
        QTest::newRow("kept as they are") << "/x/&z=1+2,@~!$'()*.png"
                                          << "file:///x/&z=1+2,@~!$'()*.png";
        QTest::newRow("brackets") << "/x/[y].png"
                                  << "file:///x/%5By%5D.png";
    }
    void uriAsFileManagersMakeIt() {
        QFETCH(QString, path);
        QFETCH(QString, uri);
        QCOMPARE(ThumbnailCache::uriFor(path), uri);
    }

    void cacheRules_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refusal");
        QTest::newRow("valid") << "valid" << int(Refusal::none);
        QTest::newRow("valid without a size key") << "no size" << int(Refusal::none);
        QTest::newRow("valid, keys after the picture data") << "texts last" << int(Refusal::none);
        QTest::newRow("older modification time") << "stale mtime" << int(Refusal::stale);
        QTest::newRow("other size") << "stale size" << int(Refusal::stale);
        QTest::newRow("no modification time") << "no mtime" << int(Refusal::stale);
        QTest::newRow("another file's URI") << "wrong uri" << int(Refusal::wrongUri);
        QTest::newRow("no URI") << "no uri" << int(Refusal::wrongUri);
        QTest::newRow("damaged picture data") << "damaged" << int(Refusal::undecodable);
        QTest::newRow("cut short") << "cut" << int(Refusal::undecodable);
        QTest::newRow("a JPEG under the PNG's name") << "jpeg" << int(Refusal::notPng);
        QTest::newRow("sides beyond any thumbnail") << "huge sides" << int(Refusal::notPng);
        QTest::newRow("file beyond any thumbnail") << "huge file" << int(Refusal::tooLarge);
        QTest::newRow("a link to a valid thumbnail") << "link" << int(Refusal::missing);
        QTest::newRow("no cache folder") << "no folder" << int(Refusal::missing);
    }
    void cacheRules() {
        QFETCH(QString, kind);
        QFETCH(int, refusal);
        Keys keys = validKeys();
        QImage image = picture(128, 96);
        if (kind == QLatin1String("no size"))
            keys.size.reset();
        if (kind == QLatin1String("stale mtime"))
            keys.mtime = QString::number(state().mtime - 1);
        if (kind == QLatin1String("stale size"))
            keys.size = QString::number(state().size + 1);
        if (kind == QLatin1String("no mtime"))
            keys.mtime.reset();
        if (kind == QLatin1String("wrong uri"))
            keys.uri =
                ThumbnailCache::uriFor(scratch_.path() + QStringLiteral("/photos/other.jpg"));
        if (kind == QLatin1String("no uri"))
            keys.uri.reset();
        if (kind == QLatin1String("huge sides"))
            image = picture(2000, 8);
        QByteArray bytes = png(image, keys, kind == QLatin1String("texts last"));
        if (kind == QLatin1String("damaged"))
            bytes = damaged(bytes);
        if (kind == QLatin1String("cut"))
            bytes.truncate(bytes.size() / 2);
        if (kind == QLatin1String("jpeg")) {
            QBuffer buffer(&bytes);
            bytes.clear();
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(image.save(&buffer, "JPEG"));
        }
        if (kind == QLatin1String("huge file"))
            bytes.append(QByteArray(9 << 20, '\0'));

        if (kind == QLatin1String("link")) {
            const QString elsewhere = scratch_.path() + QStringLiteral("/valid.png");
            QVERIFY(writeFile(elsewhere, bytes));
            QVERIFY(QDir().mkpath(QFileInfo(cached(Size::normal)).path()));
            QVERIFY(QFile::link(elsewhere, cached(Size::normal)));
        } else if (kind != QLatin1String("no folder")) {
            put(Size::normal, bytes);
        }

        const ThumbnailCache::Found found = ThumbnailCache::read(state(), Size::normal);
        QCOMPARE(int(found.refusal), refusal);
        QCOMPARE(found.image.isNull(), refusal != int(Refusal::none));
        if (refusal == int(Refusal::none)) {
            QCOMPARE(found.image.size(), QSize(128, 96));
            QCOMPARE(found.image.pixelColor(64, 48), QColor(200, 40, 30));
        }
    }

    // A changed file makes its thumbnail stale at once.
    void thumbnailGoesStaleWhenTheFileChanges() {
        put(Size::normal, png(picture(100, 100), validKeys()));
        QVERIFY(!ThumbnailCache::find(source_, 28).isNull());
        QVERIFY(writeFile(source_, QByteArray(6000, 'y')));
        QVERIFY(ThumbnailCache::find(source_, 28).isNull());
    }

    // The smallest valid size that is large enough, else the largest valid
    // one below it.
    void findPrefersTheSmallestLargeEnough_data() {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<bool>("largeIsValid");
        QTest::addColumn<int>("width");
        QTest::newRow("28 px: normal") << 28 << true << 128;
        QTest::newRow("56 px (2x screens) beyond normal's: large") << 200 << true << 256;
        QTest::newRow("large stale: normal") << 200 << false << 128;
        QTest::newRow("beyond every size: the largest") << 2000 << true << 256;
    }
    void findPrefersTheSmallestLargeEnough() {
        QFETCH(int, wanted);
        QFETCH(bool, largeIsValid);
        QFETCH(int, width);
        put(Size::normal, png(picture(128, 64), validKeys()));
        Keys large = validKeys();
        if (!largeIsValid)
            large.mtime = QStringLiteral("12");
        put(Size::large, png(picture(256, 128), large));
        QCOMPARE(ThumbnailCache::find(source_, wanted).width(), width);
    }

    void storedThumbnailsAreFoundAndPrivate() {
        const QString root = ThumbnailCache::root();
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(ThumbnailCache::store(state(), Size::large, picture(256, 192)));
        QCOMPARE(modeOf(root), 0700);
        QCOMPARE(modeOf(root + QStringLiteral("/large")), 0700);
        QCOMPARE(modeOf(cached(Size::large)), 0600);
        QCOMPARE(entries(root + QStringLiteral("/large")),
                 QStringList{QFileInfo(cached(Size::large)).fileName()});

        const ThumbnailCache::Found found = ThumbnailCache::read(state(), Size::large);
        QCOMPARE(int(found.refusal), int(Refusal::none));
        QCOMPARE(found.image.size(), QSize(256, 192));
        // The keys as file managers look for them: tEXt chunks named in full.
        const QByteArray bytes = TestFiles::readFile(cached(Size::large));
        for (const QByteArray& text :
             {QByteArray("Thumb::URI") + '\0' + state().uri.toUtf8(),
              QByteArray("Thumb::MTime") + '\0' + QByteArray::number(state().mtime),
              QByteArray("Thumb::Size") + '\0' + QByteArray::number(state().size)})
            QVERIFY2(bytes.contains("tEXt" + text), text.constData());
    }

    void storeRefusesWhatDoesNotFitOrCannotBeWritten() {
        QVERIFY(!ThumbnailCache::store(state(), Size::normal, picture(129, 10)));
        QVERIFY(!ThumbnailCache::store(state(), Size::normal, QImage()));
        // A cache root that is a file, not a folder.
        QVERIFY(writeFile(ThumbnailCache::root(), "x"));
        QVERIFY(!ThumbnailCache::store(state(), Size::normal, picture(64, 64)));
        QCOMPARE(entries(scratch_.path() + QStringLiteral("/cache")), QStringList{"thumbnails"});
    }
};

QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "TestThumbnailCache.moc"
