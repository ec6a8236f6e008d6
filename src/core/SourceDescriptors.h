// Sources that this process reads through descriptors it was handed rather
// than by opening their paths.
//
// The converter process may open none of the user's files: the program opens
// each source read-only and passes the descriptor with the job. While a job
// runs, its sources are registered here under the paths the engines know
// them by, and every engine that reads a source asks here first. Readers
// use positioned reads (pread, or a seek of their own before each read) and
// never rely on the descriptor's shared offset, so several of them may read
// the same source at once. Outside the converter nothing is registered and
// the engines open their paths as usual.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace SourceDescriptors {

// The descriptor registered for `path` (compared after QDir::cleanPath), or
// -1 when there is none. The descriptor stays owned by whoever registered it.
int find(const QString& path);

// Registers the given (path, descriptor) pairs for as long as it lives,
// replacing whatever was registered before. Lookups may come from any
// thread; a job's scope is made and ended on one thread.
class Scope {
public:
    explicit Scope(std::vector<std::pair<QString, int>> sources);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

}  // namespace SourceDescriptors
