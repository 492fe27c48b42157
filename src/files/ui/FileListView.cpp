/*
 * Turns mouse, keyboard, drag and accessibility input on the listing into signals, and keeps the
 * state needed to paint a running drag. A left press records row and position; a move far enough
 * from there starts the drag. startDrag() announces the row, counts on setDragSource() being
 * called while that signal is delivered, and then blocks in the drag's own event loop. Meanwhile
 * the drag handlers update the drop target and the hint, which the delegate and paintEvent() draw.
 */
#include "files/ui/FileListView.h"

#include "base/DisplayName.h"

#include "widgets/RowImage.h"
#include "widgets/Icons.h"
#include "widgets/RowSelection.h"
#include "widgets/Theme.h"
#include "files/FileEntry.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileRowDelegate.h"
#include "widgets/ThumbnailLoader.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

namespace zelvo {

FileListView::FileListView(FileListModel* model, ThumbnailLoader* thumbnails, QWidget* parent)
    : SelectableRowsView(model, parent), m_model(model) {
    m_delegate = new FileRowDelegate(model, thumbnails, this);
    setItemDelegate(m_delegate);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    viewport()->setAcceptDrops(true);
    setAccessibleName(QStringLiteral("文件列表"));

    // The order of these calls must match the RowButton enum, because the click handler below
    // casts the button's index: 0 is Share, 1 is Download, 2 is Rename.
    addHoverButton(QStringLiteral("share"), QStringLiteral("分享"));
    addHoverButton(QStringLiteral("download"), QStringLiteral("下载"));
    addHoverButton(QStringLiteral("edit"), QStringLiteral("重命名"));
    connect(this, &RowsView::hoverButtonClicked, this,
            [this](int row, int index) { emit rowButtonClicked(row, RowButton(index)); });

    if (thumbnails)
        connect(thumbnails, &ThumbnailLoader::finished, viewport(), qOverload<>(&QWidget::update));
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // Old row numbers mean nothing after a reset. The field is set directly, since
        // setDropTargetRow() would also ask for a repaint of a row that may be gone.
        m_dropTargetRow = -1;
    });
    adoptAccessibility(this);
}

QToolButton* FileListView::rowButton(RowButton which) const {
    return hoverButton(int(which));
}

// A folder reads as name, 文件夹 and date; a file has its size text in the middle instead.
QString FileListView::accessibleRowText(int row) const {
    const FileEntry& entry = m_model->entry(row);
    QStringList parts{displayName(entry.name)};
    if (entry.isFolder())
        parts.append(QStringLiteral("文件夹"));
    else
        parts.append(entry.sizeText);
    parts.append(entry.createdText);
    return parts.join(QStringLiteral("，"));
}

// The buttons' accessible names double as action names. doAccessibleRowAction() compares with the
// same names, so a changed label still finds its button.
QStringList FileListView::accessibleRowActions(int) const {
    return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction(),
            rowButton(RowButton::Share)->accessibleName(), rowButton(RowButton::Download)->accessibleName(),
            rowButton(RowButton::Rename)->accessibleName()};
}

// Pressing acts as a double click and toggling as a checkbox click, through the same signals, so
// the page needs no second path for screen readers.
void FileListView::doAccessibleRowAction(int row, const QString& action) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    if (action == QAccessibleActionInterface::pressAction())
        emit rowDoubleClicked(row);
    else if (action == QAccessibleActionInterface::toggleAction())
        emit checkToggled(row);
    else
        for (RowButton which : {RowButton::Share, RowButton::Download, RowButton::Rename})
            if (action == rowButton(which)->accessibleName())
                emit rowButtonClicked(row, which);
}

void FileListView::setInternalDragActive(bool active) {
    m_internalDrag = active;
    // The flag makes hoverAllowed() refuse from now on, but a row hovered before the drag has to
    // be cleared by hand.
    if (active)
        setHoverRow(-1);
    if (!active) {
        m_dropHint.clear();
        setDropTargetRow(-1);
        viewport()->update();
    }
}

void FileListView::setDragSource(int row, int count) {
    m_dragRow = row;
    m_dragCount = count;
}

// Repaints two rows at most: the one losing the highlight and the one gaining it. Either can be
// -1.
void FileListView::setDropTargetRow(int row) {
    if (row == m_dropTargetRow)
        return;
    const int old = m_dropTargetRow;
    m_dropTargetRow = row;
    updateRow(old);
    updateRow(row);
}

QRect FileListView::hoverButtonsArea(const QRect& row) const {
    return FileRowDelegate::geometry(row).buttons;
}

void FileListView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    // A left press on a row arms a drag; any other press disarms it, and mouseMoveEvent() then
    // just hovers.
    m_pressRow = event->button() == Qt::LeftButton ? row : -1;
    m_pressPos = pos;
    if (row < 0 || event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Made current before the signals go out, so that a slot asking for currentIndex() gets the
    // pressed row.
    setCurrentIndex(m_model->index(row));
    const FileRowDelegate::Geometry g = FileRowDelegate::geometry(rowRect(row));
    if (g.check.contains(pos)) {
        m_pressRow = -1; // a checkbox click starts no drag
        emit checkToggled(row);
    } else {
        emit rowClicked(row);
    }
    event->accept();
}

void FileListView::mouseReleaseEvent(QMouseEvent* event) {
    m_pressRow = -1;
    event->accept();
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos);
    if (row < 0 || event->button() != Qt::LeftButton)
        return;
    const FileRowDelegate::Geometry g = FileRowDelegate::geometry(rowRect(row));
    // Qt delivers the second press of a fast double click here and not to mousePressEvent().
    // Without this branch, two quick clicks on a checkbox would toggle it once.
    if (g.check.contains(pos)) {
        emit checkToggled(row);
        return;
    }
    emit rowDoubleClicked(row);
}

void FileListView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 &&
        (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        // startDrag() works from the current index, which may have moved since the press.
        setCurrentIndex(m_model->index(m_pressRow));
        startDrag(Qt::MoveAction);
        // The drag is over when startDrag() returns, and the button's release may have gone to it,
        // so the press is disarmed here too.
        m_pressRow = -1;
        return;
    }
    setHoverRow(rowAt(pos));
}

void FileListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keys on the number pad carry KeypadModifier; masking it out lets the pad's Enter count as a
    // plain key.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter))
        emit keyAction(Key::Open);
    else if (plain && key == Qt::Key_Backspace)
        emit keyAction(Key::Up);
    else if (plain && key == Qt::Key_Delete)
        emit keyAction(Key::Delete);
    else if (plain && key == Qt::Key_F2)
        emit keyAction(Key::Rename);
    else if (event->matches(QKeySequence::SelectAll))
        emit keyAction(Key::SelectAll);
    else if (plain && key == Qt::Key_Escape)
        emit keyAction(Key::Escape);
    else {
        // Whatever is not claimed above, including these keys with a modifier, keeps the base
        // view's behaviour.
        RowsView::keyPressEvent(event);
        return;
    }
    event->accept();
}

QPixmap FileListView::dragImage(const FileEntry& entry, int count, qreal dpr) {
    const QFont font = theme::font(14);
    const QFontMetrics metrics(font);
    // The suffix is added before eliding, and eliding in the middle keeps the end: a long name
    // loses neither its extension nor the mark for several rows.
    const QString label = count > 1 ? displayName(entry.name) + QStringLiteral(" 等") : displayName(entry.name);
    const QString shown = metrics.elidedText(label, Qt::ElideMiddle, 260);
    // Logical pixels: 60 plus the text width, by 44 high. A text of 100 gives 160 by 44, which at
    // a ratio of 2 is a pixmap of 320 by 88.
    const int width = 8 + FileRowDelegate::kIconSize + 8 + metrics.horizontalAdvance(shown) + 12;
    const int height = FileRowDelegate::kIconSize + 12;
    QPixmap pm(qRound(width * dpr), qRound(height * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xDD, 0xDD, 0xDD));
    p.setBrush(QColor(255, 255, 255, 235));
    // The half pixel inset puts the one pixel outline on whole pixels instead of blurring it over
    // two.
    p.drawRoundedRect(QRectF(0.5, 0.5, width - 1, height - 1), 6, 6);
    // The type's own icon: a thumbnail may not have loaded, and the drag must not wait for it.
    const QPixmap icon = rowimage::asset(typeIconForEntry(entry), dpr);
    p.drawPixmap(QPointF(8, 6), icon);
    if (count > 1) {
        const QString text = QString::number(count);
        QFont badgeFont = theme::font(10, true);
        const int w = qMax(16, QFontMetrics(badgeFont).horizontalAdvance(text) + 8);
        // The right edge is fixed at 44, four pixels past the icon, and the badge grows to the
        // left: at the minimum width of 16 it starts at 28.
        const QRectF badge(8 + FileRowDelegate::kIconSize - w + 4, 2, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF4, 0x43, 0x36));
        p.drawRoundedRect(badge, 8, 8);
        p.setPen(Qt::white);
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, text);
    }
    p.setPen(QColor(0x21, 0x21, 0x21));
    p.setFont(font);
    p.drawText(QRect(8 + FileRowDelegate::kIconSize + 8, 0, width, height), Qt::AlignVCenter | Qt::AlignLeft,
               shown);
    return pm;
}

void FileListView::startDrag(Qt::DropActions) {
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // setDragSource() has to be called before this emit returns; otherwise the row and count below
    // are still those of the previous drag.
    emit dragStarting(current.row());
    if (m_dragRow < 0 || m_dragRow >= m_model->rowCount()) {
        // Sent for an abandoned drag as well, so that a listener which entered its drag state on
        // dragStarting can leave it.
        emit dragFinished();
        return;
    }
    auto* mime = new QMimeData;
    // The format name is what marks a drag as ours: the handlers below test for it and do not read
    // the row number it carries.
    mime->setData(QString::fromLatin1(kDragMimeType), QByteArray::number(m_dragRow));
    QDrag drag(this);
    drag.setMimeData(mime);
    drag.setPixmap(dragImage(m_model->entry(m_dragRow), m_dragCount, devicePixelRatioF()));
    drag.setHotSpot(QPoint(16, 16));
    // Blocks until the drop or the cancel; the drag events below arrive while it runs.
    drag.exec(Qt::MoveAction);
    emit dragFinished();
}

void FileListView::updateDropTarget(const QPoint& pos) {
    m_dragPos = pos;
    const int row = rowAt(pos);
    const bool folder = row >= 0 && m_model->entry(row).isFolder();
    setDropTargetRow(folder ? row : -1);
    // A folder whose name equals the dragged entry's, such as the dragged folder itself, is
    // highlighted but gets no hint.
    QString hint;
    if (folder && m_dragRow >= 0 && m_dragRow < m_model->rowCount() &&
        m_model->entry(row).name != m_model->entry(m_dragRow).name)
        hint = displayName(m_model->entry(row).name);
    m_dropHint = hint;
    // setDropTargetRow() repaints on a change of row only, while the hint moves with the pointer,
    // so the whole viewport is repainted on each move.
    viewport()->update();
}

void FileListView::clearDropTarget() {
    setDropTargetRow(-1);
    m_dropHint.clear();
    viewport()->update();
}

void FileListView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType))) {
        event->ignore(); // files from the desktop are the page's business
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    updateDropTarget(event->position().toPoint());
}

void FileListView::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType))) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    updateDropTarget(pos);
    // File rows accept too, not just folders: the drop then reaches the page, whose move flow
    // refuses it with a notice. Only the empty area is turned down here.
    if (rowAt(pos) >= 0) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void FileListView::dragLeaveEvent(QDragLeaveEvent* event) {
    clearDropTarget();
    event->accept();
}

void FileListView::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType))) {
        event->ignore();
        return;
    }
    const int row = rowAt(event->position().toPoint());
    clearDropTarget();
    // The move runs after the drag's own event loop has unwound.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (row >= 0)
        emit dropOnRow(row);
}

void FileListView::paintEvent(QPaintEvent* event) {
    RowsView::paintEvent(event);
    if (!m_internalDrag || m_dropHint.isEmpty())
        return;
    // The drag image cannot change once the drag runs: the target line follows the pointer here.
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = theme::font(13);
    p.setFont(font);
    const QString text = QStringLiteral("移动到 ") + m_dropHint;
    const QFontMetrics metrics(font);
    // Placed below and right of the pointer, clear of its tip: at (100, 50) the box starts at
    // (116, 76), with 8 pixels on either side of the text.
    const QRect box(m_dragPos + QPoint(16, 26), QSize(metrics.horizontalAdvance(text) + 16, 24));
    p.setPen(Qt::NoPen);
    p.setBrush(theme::kPrimary);
    p.drawRoundedRect(box, 4, 4);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace zelvo

#include "moc_FileListView.cpp"
