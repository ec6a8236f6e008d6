// What an engine has to tell about a result it still delivers: the output is
// written and usable, but not everything the user asked for or had in the
// source made it (pages that came out blank, bookmarks left out, protection
// dropped). Like qpdf's jobs, which finish with warnings beside their output,
// an engine adds each such note here instead of swallowing what it caught;
// the batch runner shows them on the file's row with its result.
//
// An engine takes a `ConvertWarnings*` (null: nobody listens) and calls
// add() with the final, translated text, from any of its threads. The notes
// of a call that fails are not shown: its error is.
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

class ConvertWarnings {
public:
    // Adds one note; a note already given is not repeated. Any thread.
    void add(const QString& text);
    // The notes so far, in the order given, leaving none behind.
    QStringList take();

private:
    std::mutex lock_;
    QStringList texts_;
};

// Adds `text` to `warnings` when there is someone to tell.
inline void warn(ConvertWarnings* warnings, const QString& text) {
    if (warnings)
        warnings->add(text);
}
