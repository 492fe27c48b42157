/*
 * Draws a fixed-size button with a round avatar above a name. setNickname stores the name or its
 * fallback as the button text, which the tooltip, elidedName and paintEvent then read, so there is
 * no second copy to keep in step.
 */
#include "shell/RailAccountButton.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QPainter>

namespace zelvo {

RailAccountButton::RailAccountButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("accountButton"));
    setAccessibleName(QStringLiteral("账号菜单"));
    setCursor(Qt::PointingHandCursor);
    setFont(theme::font(12, true));
    setFixedSize(sizeHint());
    setNickname(QString());
}

QSize RailAccountButton::sizeHint() const {
    return {72, 76};
}

void RailAccountButton::setNickname(const QString& nickname) {
    setText(nickname.isEmpty() ? QStringLiteral("用户") : nickname);
    // The tooltip keeps the full name readable when the label is cut.
    setToolTip(text());
    update();
}

QString RailAccountButton::elidedName() const {
    // Two pixels stay free on each side, matching the label rectangle in paintEvent: 72 - 4 = 68.
    return fontMetrics().elidedText(text(), Qt::ElideRight, width() - 4);
}

void RailAccountButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect avatar((width() - kAvatarSize) / 2, 4, kAvatarSize, kAvatarSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? theme::kPrimary.darker(115) : theme::kPrimary);
    painter.drawEllipse(avatar);
    const int glyph = kAvatarSize - 16;
    // QRect::center() rounds down for even sizes, hence the + 1: the avatar spans 14 to 57, its
    // centre is 35, and 35 - 14 + 1 = 22 leaves 8 pixels on both sides.
    const QRect person(avatar.center().x() - glyph / 2 + 1, avatar.center().y() - glyph / 2 + 1, glyph,
                       glyph);
    painter.drawPixmap(person,
                       icons::pixmap(QStringLiteral("person"), glyph, Qt::white, devicePixelRatioF()));
    painter.setPen(QColor(0x33, 0x3A, 0x44));
    painter.setFont(font());
    painter.drawText(QRect(2, avatar.bottom() + 6, width() - 4, fontMetrics().height()), Qt::AlignCenter,
                     elidedName());
}

} // namespace zelvo

#include "moc_RailAccountButton.cpp"
