/*
 * Paints a navigation entry as a section tile or a page row and keeps its selected and hovered
 * flags. Changes to either flag only schedule a repaint, and paintEvent then derives background
 * and colours from them. iconRect is the shared geometry: the badge is attached to it and the text
 * is laid out from it. A click does not select the item; the caller does that through setSelected.
 */
#include "shell/NavItem.h"

#include "widgets/Badge.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QPainter>

namespace zelvo {

namespace {

constexpr int kSectionIcon = 24;
constexpr int kPageIcon = 20;
const QColor kIdleText{0x42, 0x4A, 0x55};
const QColor kSelectedBackground{0xE3, 0xF0, 0xFD};
const QColor kHoverBackground{0xF2, 0xF5, 0xF9};

} // namespace

NavItem::NavItem(Shape shape, const QString& iconName, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_shape(shape), m_iconName(iconName) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFont(theme::font(shape == Shape::Section ? 13 : 14, true));
    // Must exist before the item can receive a resize event, because resizeEvent uses it
    // unchecked.
    m_badge = new Badge(this);
    if (shape == Shape::Section)
        setFixedSize(64, 64);
    else
        setFixedHeight(44);
}

QSize NavItem::sizeHint() const {
    return m_shape == Shape::Section ? QSize(64, 64) : QSize(176, 44);
}

void NavItem::setSelected(bool selected) {
    // Selecting an already selected item costs no repaint.
    if (m_selected == selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("已选中") : QString());
    update();
}

QRect NavItem::iconRect() const {
    if (m_shape == Shape::Section)
        return QRect((width() - kSectionIcon) / 2, 10, kSectionIcon, kSectionIcon);
    // In a 44-pixel row the icon's top is (44 - 20) / 2 = 12.
    return QRect(18, (height() - kPageIcon) / 2, kPageIcon, kPageIcon);
}

void NavItem::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // Page rows fix only their height, so the badge is placed again whenever the size changes.
    m_badge->attachTo(iconRect());
}

void NavItem::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavItem::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box =
        QRectF(rect()).adjusted(m_shape == Shape::Page ? 10 : 0, 2, m_shape == Shape::Page ? -10 : 0, -2);
    if (m_selected || m_hovered) {
        painter.setPen(Qt::NoPen);
        // Selection wins over hover, so a selected item looks the same under the pointer.
        painter.setBrush(m_selected ? (m_shape == Shape::Section ? QColor(Qt::white) : kSelectedBackground)
                                    : kHoverBackground);
        painter.drawRoundedRect(box, 10, 10);
    }
    const QColor colour = m_selected ? theme::kPrimary : kIdleText;
    const QRect icon = iconRect();
    painter.drawPixmap(icon, icons::pixmap(m_iconName, icon.width(), colour, devicePixelRatioF()));
    painter.setPen(colour);
    painter.setFont(font());
    if (m_shape == Shape::Section) {
        // QRect::bottom() is the last row inside the icon: 10 + 24 - 1 = 33, so the title starts
        // at 37 and has 64 - 33 - 8 = 23 pixels.
        const QRect textBox(0, icon.bottom() + 4, width(), height() - icon.bottom() - 8);
        painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignTop, text());
    } else {
        const QRect textBox(icon.right() + 12, 0, width() - icon.right() - 24, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textBox.width()));
    }
}

} // namespace zelvo

#include "moc_NavItem.cpp"
