/*
 * Paints a faint full ring with a solid arc over it, and turns the arc by a timer that runs from
 * showEvent() to hideEvent(). timerEvent() advances angle_ and asks for a repaint, and
 * paintEvent() turns the angle into the arc's start.
 */
#include "BusySpinner.h"

#include <QPainter>
#include <QTimerEvent>

BusySpinner::BusySpinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize BusySpinner::sizeHint() const {
    return {diameter_, diameter_};
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diameter of 14 gives 14 / 8 = 1.75, which is raised to the minimum of 2.
    const qreal width = qMax(2.0, diameter_ / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    // The foreground role lets the spinner read on a normal background and
    // inside the accent-coloured main button alike.
    QColor colour = palette().color(foregroundRole());
    colour.setAlphaF(0.25f);
    painter.setPen(QPen(colour, width));
    painter.drawEllipse(ring);
    colour.setAlphaF(1.0f);
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive. The minus sign
    // therefore makes the arc turn clockwise: angle_ 30 starts it at -480, and its length is 100
    // degrees.
    painter.drawArc(ring, -angle_ * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(50, this);
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void BusySpinner::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // At 30 degrees every 50 ms, a full turn takes 12 steps, about 600 ms.
    angle_ = (angle_ + 30) % 360;
    update();
}
