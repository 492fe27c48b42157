/*
 * Paints a button outline, an optional icon and a centred text straight onto a row's painter,
 * whose state is restored afterwards.
 */
#include "widgets/RowButton.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace zelvo {

void paintRowButton(QPainter* p, const QRect& rect, const QString& text, const QColor& color, bool enabled,
                    const QString& iconName) {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor ink = enabled ? color : theme::kTextGrey;
    QPainterPath path;
    // Half a pixel inwards, so that the 1-pixel pen, centred on the path, stays inside rect.
    path.addRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p->setPen(QPen(ink, 1));
    p->setBrush(enabled ? QColor(Qt::white) : theme::kSurfaceGrey);
    p->drawPath(path);
    QRect textRect = rect;
    if (!iconName.isEmpty()) {
        const QPixmap icon = icons::pixmap(iconName, 14, ink, p->device()->devicePixelRatioF());
        if (!icon.isNull())
            p->drawPixmap(rect.left() + 8, rect.center().y() - 7, icon);
        // The icon starts at 8 and is 14 wide, so the text area begins at 22.
        textRect.setLeft(rect.left() + 22);
    }
    p->setPen(ink);
    p->setFont(theme::font(12));
    p->drawText(textRect, Qt::AlignCenter, text);
    p->restore();
}

} // namespace zelvo
