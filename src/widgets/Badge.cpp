/*
 * Shows a count as white digits on a red pill over an icon's corner. setCount() sizes the widget
 * to its digits first and then calls attachTo() with the remembered icon, because the position is
 * worked out from the size.
 */
#include "widgets/Badge.h"

#include "widgets/Theme.h"

#include <QPainter>

namespace zelvo {

namespace {
const QColor kBadgeColour{0xF4, 0x43, 0x36};
}

Badge::Badge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("badge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(theme::font(10, true));
    hide();
}

void Badge::setCount(int count) {
    m_count = count;
    setAccessibleName(QString::number(count));
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // Digits 6 px wide keep the 16-px circle; digits 14 px wide give a pill 22 px wide.
    resize(qMax(kMinWidth, textWidth + 8), kHeight);
    attachTo(m_icon);
    setVisible(count >= 1);
    update();
}

void Badge::attachTo(const QRect& icon) {
    m_icon = icon;
    // Until an icon is given, setCount() passes a null rectangle and the badge stays where it is.
    if (icon.isNull())
        return;
    move(icon.right() - width() / 2 + 2, icon.top() - height() / 2 + 2);
    raise();
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadgeColour);
    const QRectF box = QRectF(rect());
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(box, Qt::AlignCenter, text());
}

} // namespace zelvo

#include "moc_Badge.cpp"
