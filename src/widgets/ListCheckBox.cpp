/*
 * Paints one checkbox look for both list rows and the header. drawListCheck() works with any
 * painter and cell; ListCheckBox passes it its own rectangle and adds a dotted frame when focused.
 */
#include "widgets/ListCheckBox.h"

#include "widgets/Theme.h"

#include <QPainter>

namespace zelvo {

void drawListCheck(QPainter* p, const QRect& cell, bool checked) {
    // The box is placed from the integer centre: a 20-px cell starting at 0 has its centre at 9,
    // so the box covers pixels 1 to 16.
    const QRect box(cell.center().x() - 8, cell.center().y() - 8, 16, 16);
    // Callers go on drawing with this painter, so its pen, brush and hints are restored at the
    // end.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (checked) {
        p->setPen(Qt::NoPen);
        p->setBrush(theme::kPrimary);
        p->drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2);
        tick.setCapStyle(Qt::RoundCap);
        p->setPen(tick);
        p->drawPolyline(QPolygonF({QPointF(box.left() + 4, box.center().y() + 0.5),
                                   QPointF(box.left() + 7, box.bottom() - 4),
                                   QPointF(box.right() - 3, box.top() + 4.5)}));
    } else {
        p->setPen(QPen(QColor(0x75, 0x75, 0x75), 1.5));
        p->setBrush(Qt::white);
        // The outline is drawn half a pixel inwards because the pen straddles its path; otherwise
        // the empty box would look larger than the ticked one.
        p->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
    p->restore();
}

ListCheckBox::ListCheckBox(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ListCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawListCheck(&p, rect(), isChecked());
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::kPrimary, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

} // namespace zelvo

#include "moc_ListCheckBox.cpp"
