/*
 * Paints a fixed-size square button by hand: a translucent disc while hovered or pressed, then two
 * crossing strokes, all scaled from the one side length given at construction.
 */
#include "preview/ui/CloseButton.h"

#include <QPainter>

namespace zelvo {

CloseButton::CloseButton(QColor color, QWidget* parent, int side)
    : QAbstractButton(parent), m_color(color), m_side(side) {
    setAccessibleName(QStringLiteral("关闭"));
    setToolTip(QStringLiteral("关闭"));
    setCursor(Qt::PointingHandCursor);
    // Clicking never takes keyboard focus, so key handling stays with the widget that had it.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(side, side);
}

QSize CloseButton::sizeHint() const {
    return {m_side, m_side};
}

void CloseButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 40));
        painter.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    QPen pen(m_color, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // At side 40 the inset is 12.8, leaving a cross 14.4 wide.
    const qreal inset = m_side * 0.32;
    const QRectF cross = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.drawLine(cross.topLeft(), cross.bottomRight());
    painter.drawLine(cross.topRight(), cross.bottomLeft());
}

} // namespace zelvo

#include "moc_CloseButton.cpp"
