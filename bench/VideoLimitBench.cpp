// One call of the video engine, with or without a size limit, for
// bench/size-limit-video.sh: prints the file written, its size, the
// seconds the call took and the warnings, tab-separated, or the error.
// Usage: VideoLimitBench SOURCE OUTPUT QUALITY MAX_BYTES
//   (QUALITY: high, 1080p, 720p or 540p; MAX_BYTES 0 for no limit)
#include "VideoConverter.h"

#include "Lang.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: VideoLimitBench SOURCE OUTPUT QUALITY MAX_BYTES\n");
        return 2;
    }
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
    Lang::shared().setChoice(AppLanguage::en);
    VideoQuality quality = VideoQuality::p720;
    if (args[3] == QLatin1String("high"))
        quality = VideoQuality::high;
    else if (args[3] == QLatin1String("1080p"))
        quality = VideoQuality::p1080;
    else if (args[3] == QLatin1String("540p"))
        quality = VideoQuality::p540;
    ConvertWarnings warnings;
    QElapsedTimer timer;
    timer.start();
    try {
        const QUrl written =
            VideoConverter::convert(QUrl::fromLocalFile(args[1]), QUrl::fromLocalFile(args[2]),
                                    quality, {}, nullptr, &warnings, args[4].toLongLong());
        const QString path = written.toLocalFile();
        std::printf("%s\t%lld\t%.3f\t%s\n", qPrintable(path), QFileInfo(path).size(),
                    timer.elapsed() / 1000.0,
                    qPrintable(warnings.take().join(QLatin1String("; "))));
    } catch (const ConvertError& e) {
        std::printf("ERROR\t0\t%.3f\t%s\n", timer.elapsed() / 1000.0, qPrintable(e.message()));
    }
    return 0;
}
