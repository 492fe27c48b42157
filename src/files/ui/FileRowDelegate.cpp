#include "files/ui/FileRowDelegate.h"

#include "files/ui/ListCheckBox.h"

#include "base/DisplayName.h"

#include "widgets/Icons.h"
#include "widgets/Theme.h"
#include "files/FileEntry.h"
#include "files/ui/FileListModel.h"
#include "files/ui/FileListView.h"
#include "files/ui/ThumbnailLoader.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

namespace zelvo {

namespace {

QPixmap placeholder(int side, qreal dpr, bool broken) {
    QPixmap pm(qRound(side * dpr), qRound(side * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(4, 4, side - 8, side - 8);
    if (broken) {
        // A framed picture with a crack through it.
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 1.5));
        p.drawRoundedRect(r, 3, 3);
        p.drawLine(QPointF(r.left() + 4, r.bottom() - 4), QPointF(r.right() - 4, r.top() + 4));
    } else {
        // A small progress arc.
        p.setPen(QPen(theme::kPrimary, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(r.adjusted(6, 6, -6, -6), 90 * 16, -270 * 16);
    }
    return pm;
}

} // namespace

FileRowDelegate::Geometry FileRowDelegate::geometry(const QRect& row) {
    Geometry g;
    const int right = row.right() + 1;
    g.date = QRect(right - kDateWidth, row.top(), kDateWidth, row.height());
    g.size = QRect(g.date.left() - kSizeWidth, row.top(), kSizeWidth, row.height());
    g.check = QRect(row.left(), row.top(), kCheckWidth, row.height());
    g.icon = QRect(g.check.right() + 1, row.top() + (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    const int nameLeft = g.icon.right() + 1 + 10;
    g.buttons = QRect(g.size.left() - kButtonsWidth, row.top(), kButtonsWidth, row.height());
    g.name = QRect(nameLeft, row.top(), qMax(0, g.size.left() - 8 - nameLeft), row.height());
    return g;
}

FileRowDelegate::FileRowDelegate(const FileListModel* model, ThumbnailLoader* thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_thumbnails(thumbnails) {}

const QColor& FileRowDelegate::highlightColor() {
    static const QColor grey(0xEE, 0xEE, 0xEE);
    return grey;
}

QPixmap FileRowDelegate::assetIcon(const QString& relativePath, qreal dpr) {
    // A handful of assets shared by every row: scale each once per device pixel ratio.
    static QHash<QString, QPixmap> cache;
    const QString key = relativePath + QLatin1Char('@') + QString::number(dpr);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    icons::ensureAssets();
    QPixmap source(QStringLiteral(":/") + relativePath);
    QPixmap scaled;
    if (!source.isNull()) {
        const int side = qRound(kIconSize * dpr);
        scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
    }
    cache.insert(key, scaled);
    return scaled;
}

QPixmap FileRowDelegate::iconFor(const FileEntry& entry, qreal dpr) const {
    const QString icon = iconForEntry(entry);
    if (!entry.hasThumbnail())
        return assetIcon(icon, dpr);
    if (!m_thumbnails)
        return placeholder(kIconSize, dpr, false);
    switch (m_thumbnails->request(icon)) {
    case ThumbnailLoader::State::Ready: {
        QPixmap pm = m_thumbnails->pixmap(icon, qRound(kIconSize * dpr));
        pm.setDevicePixelRatio(dpr);
        return pm;
    }
    case ThumbnailLoader::State::Loading:
        return placeholder(kIconSize, dpr, false);
    case ThumbnailLoader::State::Failed:
        break;
    }
    return placeholder(kIconSize, dpr, true);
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
    const auto* view = qobject_cast<const FileListView*>(option.widget);
    const bool hovered = view && view->hoverRow() == row;
    const bool dropTarget = view && view->dropTargetRow() == row;
    const bool highlighted = selected || hovered || dropTarget;

    painter->fillRect(r, highlighted ? highlightColor() : QColor(Qt::white));
    if (dropTarget) {
        painter->save();
        painter->setPen(QPen(theme::kPrimary, 1.5));
        painter->drawRect(QRectF(r).adjusted(0.75, 0.75, -0.75, -0.75));
        painter->restore();
    }
    drawListCheck(painter, g.check, selected);

    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap icon = iconFor(entry, dpr);
    if (!icon.isNull()) {
        const QSizeF logical = icon.deviceIndependentSize();
        const QPointF at(g.icon.x() + (kIconSize - logical.width()) / 2.0,
                         g.icon.y() + (kIconSize - logical.height()) / 2.0);
        painter->drawPixmap(at, icon);
    }

    painter->setFont(option.font);
    painter->setPen(QColor(0x21, 0x21, 0x21));
    QRect nameRect = g.name;
    // The hover buttons cover the end of the name cell: keep the text clear of them.
    if (hovered)
        nameRect.setRight(qMin(nameRect.right(), g.buttons.left() - 4));
    const QString name = option.fontMetrics.elidedText(displayName(entry.name), Qt::ElideRight, nameRect.width());
    painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);

    painter->setPen(QColor(0x75, 0x75, 0x75));
    painter->drawText(g.size.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, entry.sizeText);
    painter->drawText(g.date.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, entry.createdText);
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {kCheckWidth + kIconSize + kSizeWidth + kDateWidth + 100, kRowHeight};
}

} // namespace zelvo
