// Shows a written file or folder selected in the user's file manager.
#pragma once

#include <QUrl>

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems)
// and, when no file manager answers, opens the folder that holds the item.
// Returns at once; the D-Bus reply is awaited without blocking the window.
void revealInFileManager(const QUrl& url);
