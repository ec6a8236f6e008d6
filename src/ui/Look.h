// The few looks the window shares: the caption and headline fonts, the
// secondary text colour, and the green and red of finished and failed rows.
//
// Everything but the two status colours comes from the palette, so light and
// dark themes both work; the status colours have a shade for each.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStyle>

class QLabel;
class QWidget;

namespace Look {

// Smaller text for hints, notes and status lines.
QFont captionFont(const QFont& base);
// Larger text for the drop hint.
QFont title3Font(const QFont& base);

// Turns a label into a caption: smaller, in the secondary colour, wrapped.
void makeCaption(QLabel* label);

// Text that steps back from the main text (sizes, hints, notes).
QColor secondaryText(const QPalette& palette);
// The accent colour of the theme (selection, prominent button, drop frame).
QColor accent(const QPalette& palette);
bool isDark(const QPalette& palette);
QColor success(const QPalette& palette);
QColor failure(const QPalette& palette);

// A themed icon by freedesktop name, else the style's own.
QIcon themedIcon(const QString& name, QStyle::StandardPixmap fallback, const QWidget* widget);

}  // namespace Look
