/*
 * Lays out and paints one listing row. geometry() is the single source of the cell rectangles:
 * paint() draws by it, and FileListView uses it to hit-test the checkbox and place the hover
 * buttons, so changing it moves drawing and clicking together. Hover and drop target are read from
 * the view at paint time and not stored here.
 */
#include "files/ui/FileRowDelegate.h"

#include "widgets/ListCheckBox.h"

#include "base/DisplayName.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "files/FileEntry.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileListView.h"
#include "widgets/RowImage.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

namespace zelvo {


FileRowDelegate::Geometry FileRowDelegate::geometry(const QRect& row) {
    Geometry g;
    // QRect::right() is the last pixel inside, hence the added ones. A row 800 wide starting at 0
    // has its date at 620, size at 470, buttons at 366, icon at 50 and name from 92 to 461.
    const int right = row.right() + 1;
    g.date = QRect(right - kDateWidth, row.top(), kDateWidth, row.height());
    g.size = QRect(g.date.left() - kSizeWidth, row.top(), kSizeWidth, row.height());
    g.check = QRect(row.left(), row.top(), kCheckWidth, row.height());
    g.icon = QRect(g.check.right() + 1, row.top() + (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    const int nameLeft = g.icon.right() + 1 + 10;
    g.buttons = QRect(g.size.left() - kButtonsWidth, row.top(), kButtonsWidth, row.height());
    // The fixed columns and gaps take 430 pixels; in a narrower row the name gets width 0 rather
    // than a negative one.
    g.name = QRect(nameLeft, row.top(), qMax(0, g.size.left() - 8 - nameLeft), row.height());
    return g;
}

FileRowDelegate::FileRowDelegate(const FileListModel* model, ThumbnailLoader* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_thumbnails(thumbnails) {}

const QColor& FileRowDelegate::highlightColor() {
    static const QColor grey(0xEE, 0xEE, 0xEE);
    return grey;
}

QPixmap FileRowDelegate::iconFor(const FileEntry& entry, qreal dpr) const {
    return rowimage::of(entry.thumbnail.value_or(QString()), typeIconForEntry(entry), m_thumbnails, dpr,
                        rowimage::WhileMissing::Placeholder);
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const int row = index.row();
    if (row < 0 || row >= m_model->rowCount())
        return;
    const FileEntry& entry = m_model->entry(row);
    const QRect r = option.rect;
    const Geometry g = geometry(r);
    // The ticks are the view's selection; hover and drop target are the view's state too.
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // In any other widget the cast gives null, and the row is painted without hover or drop
    // target.
    const auto* view = qobject_cast<const FileListView*>(option.widget);
    const bool hovered = view && view->hoverRow() == row;
    const bool dropTarget = view && view->dropTargetRow() == row;
    const bool highlighted = selected || hovered || dropTarget;

    painter->fillRect(r, highlighted ? highlightColor() : QColor(Qt::white));
    if (dropTarget) {
        painter->save();
        painter->setPen(QPen(theme::kPrimary, 1.5));
        // The pen is centred on the rectangle, so an inset of half its width keeps the outline
        // inside the row.
        painter->drawRect(QRectF(r).adjusted(0.75, 0.75, -0.75, -0.75));
        painter->restore();
    }
    drawListCheck(painter, g.check, selected);

    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    rowimage::draw(painter, g.icon, iconFor(entry, dpr));

    painter->setFont(option.font);
    painter->setPen(QColor(0x21, 0x21, 0x21));
    QRect nameRect = g.name;
    // The hover buttons cover the end of the name cell: keep the text clear of them.
    if (hovered)
        nameRect.setRight(qMin(nameRect.right(), g.buttons.left() - 4));
    // Elided after the narrowing, so hovering shortens the text: in a row 800 wide its right edge
    // goes from 461 to 362.
    const QString name = option.fontMetrics.elidedText(displayName(entry.name), Qt::ElideRight, nameRect.width());
    painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);

    painter->setPen(QColor(0x75, 0x75, 0x75));
    painter->drawText(g.size.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, entry.sizeText);
    painter->drawText(g.date.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, entry.createdText);
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Comes to 512 by 48; the extra 100 leaves a little room for the gaps and the name.
    return {kCheckWidth + kIconSize + kSizeWidth + kDateWidth + 100, kRowHeight};
}

} // namespace zelvo

#include "moc_FileRowDelegate.cpp"
