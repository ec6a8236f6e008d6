#include "OutputDescriptors.h"

#include <QDir>

#include <mutex>

namespace OutputDescriptors {

namespace {

std::mutex lock;
QString registeredPath;  // guarded by lock, as are the two below
int registeredFd = -1;
bool held = false;
QString publishedAs;
FileMaker fileMaker;

}  // namespace

int find(const QString& destination) {
    const QString clean = QDir::cleanPath(destination);
    const std::lock_guard<std::mutex> guard(lock);
    return registeredFd >= 0 && clean == registeredPath ? registeredFd : -1;
}

int claim(const QString& destination) {
    const QString clean = QDir::cleanPath(destination);
    const std::lock_guard<std::mutex> guard(lock);
    if (registeredFd < 0 || clean != registeredPath)
        return -1;
    if (held)
        return busy;
    held = true;
    return registeredFd;
}

void release(const QString& destination) {
    const QString clean = QDir::cleanPath(destination);
    const std::lock_guard<std::mutex> guard(lock);
    if (clean == registeredPath)
        held = false;
}

void notePublished(const QString& location) {
    const std::lock_guard<std::mutex> guard(lock);
    publishedAs = location;
}

QString published() {
    const std::lock_guard<std::mutex> guard(lock);
    return publishedAs;
}

int makeFile(const QString& name) {
    FileMaker maker;
    {
        const std::lock_guard<std::mutex> guard(lock);
        maker = fileMaker;
    }
    // Asked outside the lock: the maker waits for the program.
    return maker ? maker(name) : -1;
}

Scope::Scope(const QString& destination, int descriptor, FileMaker maker) {
    const std::lock_guard<std::mutex> guard(lock);
    publishedAs.clear();
    registeredPath =
        destination.isEmpty() || descriptor < 0 ? QString() : QDir::cleanPath(destination);
    registeredFd = registeredPath.isEmpty() ? -1 : descriptor;
    held = false;
    fileMaker = registeredFd >= 0 ? std::move(maker) : FileMaker();
}

Scope::~Scope() {
    const std::lock_guard<std::mutex> guard(lock);
    registeredPath.clear();
    registeredFd = -1;
    held = false;
    publishedAs.clear();
    fileMaker = {};
}

}  // namespace OutputDescriptors
