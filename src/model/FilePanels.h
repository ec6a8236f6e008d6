// The two open panels the model asks for: files to add, and the output
// folder. The window provides the real dialogs; tests provide answers.
//
// Both return at once: the answer comes later, on the main thread, so no
// panel runs an event loop of its own inside the caller.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class FilePanels {
public:
    virtual ~FilePanels() = default;

    // Files and folders, several allowed, in the panel's order. `chosen` is
    // called once with them, or never when the user cancels.
    virtual void chooseFiles(std::function<void(const QList<QUrl>&)> chosen) = 0;
    // One folder, with `prompt` on the confirm button. `chosen` is called
    // once with it, or never when the user cancels.
    virtual void chooseFolder(const QString& prompt, std::function<void(const QUrl&)> chosen) = 0;
};
