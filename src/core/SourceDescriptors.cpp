#include "SourceDescriptors.h"

#include <QDir>

#include <mutex>

namespace SourceDescriptors {

namespace {

std::mutex lock;
std::vector<std::pair<QString, int>> registered;

}  // namespace

int find(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    const std::lock_guard<std::mutex> held(lock);
    for (const auto& [known, fd] : registered) {
        if (known == clean)
            return fd;
    }
    return -1;
}

Scope::Scope(std::vector<std::pair<QString, int>> sources) {
    for (auto& source : sources)
        source.first = QDir::cleanPath(source.first);
    const std::lock_guard<std::mutex> held(lock);
    registered = std::move(sources);
}

Scope::~Scope() {
    const std::lock_guard<std::mutex> held(lock);
    registered.clear();
}

}  // namespace SourceDescriptors
