// Scratch files and start-up shared by the fuzz entries.
#include "FuzzSupport.h"

#include "ImageConverter.h"
#include "Lang.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace FuzzSupport {
namespace {

// Removes the scratch folder when the process ends normally; after a crash
// it stays in the temporary folder, next to the input that caused it.
struct Scratch {
    // mkdtemp replaces the X's in the buffer it is given, so the pattern has to be a writable byte
    // array, and the path is read from that same array only after the call has succeeded.
    Scratch() {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/tovira-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = QFile::decodeName(pattern);
    }
    ~Scratch() { QDir(path).removeRecursively(); }
    QString path;
};

}  // namespace

void check(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void startUp() {
    static std::once_flag once;
    // Entries call this for each input; call_once lets the first call do the setup and makes later
    // ones return at once.
    std::call_once(once, [] {
        SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
        Lang::shared().setChoice(AppLanguage::vi);
        ImageConverter::initialize();
    });
}

const QString& scratch() {
    static const Scratch folder;
    return folder.path;
}

QString writeInput(const QString& name, const std::uint8_t* data, std::size_t size) {
    const QString path = scratch() + u'/' + name;
    QFile file(path);
    // Truncate matters because names repeat between inputs: a 10-byte input after a 500-byte one
    // must not keep the old tail. The flush brings out errors of buffered writes before an engine
    // opens the path.
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size) &&
        file.flush();
    check(written, "the input could not be written to the scratch folder");
    return path;
}

QString emptyFolder(const QString& name) {
    const QString path = scratch() + u'/' + name;
    QDir dir(path);
    if (dir.exists())
        dir.removeRecursively();
    check(QDir().mkpath(path), "a scratch folder could not be made");
    return path;
}

QStringList entries(const QString& folder) {
    // Hidden and System bring in dot-named leftovers and broken links. Without "." and ".." an
    // empty folder gives an empty list, and the name order lets lists taken before and after a run
    // be compared.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace FuzzSupport
