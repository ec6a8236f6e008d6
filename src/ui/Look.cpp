// Fonts and colours derived from the application's font and palette.
#include "Look.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace Look {

QFont captionFont(const QFont& base) {
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * 0.86);
    else
        font.setPixelSize(qMax(9, qRound(base.pixelSize() * 0.86)));
    return font;
}

QFont title3Font(const QFont& base) {
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * 1.3);
    else
        font.setPixelSize(qRound(base.pixelSize() * 1.3));
    return font;
}

void makeCaption(QLabel* label) {
    label->setFont(captionFont(label->font()));
    // QLabel draws its text in its foreground role, so the placeholder-text
    // role gives the theme's own dimmed colour and follows theme changes.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
}

QColor secondaryText(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    return QColor::fromRgbF(text.redF() * 0.6f + base.redF() * 0.4f,
                            text.greenF() * 0.6f + base.greenF() * 0.4f,
                            text.blueF() * 0.6f + base.blueF() * 0.4f);
}

QColor accent(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Highlight);
}

bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightnessF() < 0.5;
}

// Each shade keeps a contrast of about 4.5:1 on its own background.
QColor success(const QPalette& palette) {
    return isDark(palette) ? QColor(0x5c, 0xcf, 0x7a) : QColor(0x1a, 0x7f, 0x37);
}

QColor failure(const QPalette& palette) {
    return isDark(palette) ? QColor(0xff, 0x7b, 0x72) : QColor(0xc4, 0x2b, 0x1c);
}

QIcon themedIcon(const QString& name, QStyle::StandardPixmap fallback, const QWidget* widget) {
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->standardIcon(fallback, nullptr, widget);
}

}  // namespace Look
