// The two open panels the model asks for: files to add, and the output
// folder. The window provides the real dialogs; tests provide answers.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class FilePanels {
public:
    virtual ~FilePanels() = default;

    // Files and folders, several allowed, in the panel's order; nothing when
    // the user cancels.
    virtual std::optional<QList<QUrl>> chooseFiles() = 0;
    // One folder, with `prompt` on the confirm button; nothing on cancel.
    virtual std::optional<QUrl> chooseFolder(const QString& prompt) = 0;
};
