// The open panels of the window, on QFileDialog, which uses the desktop's
// own dialog (through the portal) where there is one.
//
// No desktop dialog picks files and folders in one go, so "Thêm file…"
// offers files (images, PDFs and videos first, any file on request) and the
// File menu has "Thêm thư mục…" for folders; dropping takes both.
#pragma once

#include "FilePanels.h"

class QtFilePanels : public FilePanels {
public:
    std::optional<QList<QUrl>> chooseFiles() override;
    std::optional<QUrl> chooseFolder(const QString& prompt) override;

    // The name filter of the files panel: every extension the program takes.
    static QString supportedFilter();
};
