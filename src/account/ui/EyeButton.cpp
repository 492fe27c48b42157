/*
 * Draws a checkable eye for showing and hiding a password. The checked state drives everything: a
 * toggle renames the button and repaints it, and paintEvent picks the picture from that state and
 * the hover. It touches no text field itself.
 */
#include "account/ui/EyeButton.h"

#include <QPainter>
#include <QPainterPath>

namespace zelvo {

EyeButton::EyeButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the focus, and so the caret, in the field being edited.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    // toggled does not fire for the initial state, so the name is set once by hand.
    updateAccessibleName();
    connect(this, &QAbstractButton::toggled, this, [this] {
        updateAccessibleName();
        update();
    });
}

void EyeButton::updateAccessibleName() {
    // Names the action a press performs, as screen readers expect of a toggle.
    setAccessibleName(isChecked() ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
    setToolTip(accessibleName());
}

void EyeButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = underMouse() ? QColor(0x61, 0x61, 0x61) : QColor(0x9E, 0x9E, 0x9E);
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);

    const QRectF box = QRectF(rect()).adjusted(5, 8, -5, -8);
    QPainterPath outline;
    outline.moveTo(box.left(), box.center().y());
    // A quadratic curve rises half way to its control point: 1.05 heights from the centre gives a
    // lid of 0.525, which leaves room for the pupil's 0.38.
    outline.quadTo(box.center().x(), box.top() - box.height() * 0.55, box.right(), box.center().y());
    outline.quadTo(box.center().x(), box.bottom() + box.height() * 0.55, box.left(), box.center().y());
    painter.drawPath(outline);
    const qreal pupil = box.height() * 0.38;
    painter.drawEllipse(box.center(), pupil, pupil);

    if (!isChecked())
        painter.drawLine(QPointF(box.left() + 1, box.bottom() + 3), QPointF(box.right() - 1, box.top() - 3));
}

} // namespace zelvo

#include "moc_EyeButton.cpp"
