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
    void chooseFiles(std::function<void(const QList<QUrl>&)> chosen) override;
    void chooseFolder(const QString& prompt, std::function<void(const QUrl&)> chosen) override;

    // The name filter of the files panel: every extension the program takes.
    static QString supportedFilter();
};
