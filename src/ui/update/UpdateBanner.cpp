// Layout: 10 px outside a rounded, lightly tinted box, 10 px inside it, and
// a row of symbol, two lines of text, flexible space and the button, 12 px
// apart. The child widgets carry object names ("headline", "current",
// "download") so the window's tests can find them.
#include "UpdateBanner.h"

#include "Lang.h"
#include "UpdateChecker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QColor kBlue(0x00, 0x7a, 0xff);
constexpr int kOuterPadding = 10;
constexpr int kInnerPadding = 10;
constexpr qreal kCornerRadius = 10;

// A filled blue circle with a white arrow pointing down, sized like a
// heading's text.
class DownloadSymbol : public QWidget {
public:
    explicit DownloadSymbol(QWidget* parent) : QWidget(parent) {
        const int side = fontMetrics().height() * 3 / 2;
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBlue);
        painter.drawEllipse(circle);

        const qreal d = circle.width();
        const QPointF c = circle.center();
        QPen pen(Qt::white, d * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.drawLine(QPointF(c.x(), c.y() - d * 0.25), QPointF(c.x(), c.y() + d * 0.22));
        QPainterPath head;
        head.moveTo(c.x() - d * 0.2, c.y() + d * 0.02);
        head.lineTo(c.x(), c.y() + d * 0.22);
        head.lineTo(c.x() + d * 0.2, c.y() + d * 0.02);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(head);
    }
};

}  // namespace

UpdateBanner::UpdateBanner(UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), checker_(checker) {
    setObjectName(QStringLiteral("updateBanner"));
    auto* row = new QHBoxLayout(this);
    const int margin = kOuterPadding + kInnerPadding;
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(12);

    auto* symbol = new DownloadSymbol(this);
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("headline"));
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    current_ = new QLabel(this);
    current_->setObjectName(QStringLiteral("current"));
    QPalette dimmed = current_->palette();
    dimmed.setColor(QPalette::WindowText, dimmed.color(QPalette::PlaceholderText));
    current_->setPalette(dimmed);
    lines->addWidget(headline_);
    lines->addWidget(current_);
    row->addLayout(lines);
    row->addStretch(1);

    download_ = new QPushButton(this);
    download_->setObjectName(QStringLiteral("download"));
    download_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #007aff; color: white; border: none;"
                       " border-radius: 6px; padding: 5px 14px; }"
                       "QPushButton:hover { background-color: #1a88ff; }"
                       "QPushButton:pressed { background-color: #0062cc; }"));
    row->addWidget(download_, 0, Qt::AlignVCenter);

    connect(download_, &QPushButton::clicked, &checker_, &UpdateChecker::openDownloadPage);
    connect(&checker_, &UpdateChecker::availableChanged, this, &UpdateBanner::refresh);
    connect(&Lang::shared(), &Lang::choiceChanged, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::refresh() {
    const std::optional<UpdateChecker::Available>& available = checker_.available();
    setVisible(available.has_value());
    // The button keeps its name while the banner is hidden: it can still
    // take the focus, and a focusable control without a name reads as
    // "button" and nothing else.
    download_->setText(L("Tải bản mới"));
    if (!available)
        return;
    headline_->setText(L("Đã có %@ %@", checker_.appName(), available->version));
    current_->setText(L("Bạn đang dùng bản %@.", checker_.currentVersion()));
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px outline lies inside the box's edge.
    const QRectF box = QRectF(rect()).adjusted(kOuterPadding + 0.5, kOuterPadding + 0.5,
                                               -kOuterPadding - 0.5, -kOuterPadding - 0.5);
    QColor fill = kBlue;
    fill.setAlphaF(0.08f);
    QColor outline = kBlue;
    outline.setAlphaF(0.25f);
    painter.setBrush(fill);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
}
