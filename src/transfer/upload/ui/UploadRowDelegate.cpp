/*
 * Paints the rows of an upload list and tells which button a point lies on. layout() is the common
 * base: paint(), hitTest() and helpEvent() each compute the rectangles anew from the row and its
 * record, so a button reacts where it is drawn. toggleText() decides whether there is a pause or
 * continue button and what it says. The length of that text sets the button's width, so the
 * cooldown callback affects the geometry too.
 */
#include "transfer/upload/ui/UploadRowDelegate.h"
#include "widgets/RowImage.h"
#include "widgets/Theme.h"

#include "files/FileEntry.h"
#include "widgets/Icons.h"
#include "widgets/RowButton.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace zelvo {

namespace {

constexpr int kActiveHeight = 76;
constexpr int kFinishedHeight = 64;

QColor statusColor(UploadStatus status) {
    switch (status) {
    case UploadStatus::Enqueued:
        return QColor(0xFB8C00);
    case UploadStatus::Running:
        return QColor(0x43A047);
    case UploadStatus::Complete:
        return QColor(0x1E88E5);
    case UploadStatus::Failed:
        return QColor(0xE53935);
    case UploadStatus::Paused:
    case UploadStatus::Canceled:
        return QColor(0x757575);
    }
    return Qt::gray;
}

// Gathers the record's file fields into the form typeIconForEntry() takes, so that paint() can
// choose the row's icon and thumbnail.
FileEntry entryOf(const UploadRecord& r) {
    FileEntry entry;
    entry.id = r.fileId;
    entry.name = r.fileName;
    entry.type = EntryType(r.fileType);
    entry.size = r.totalBytes;
    entry.category = FileCategory(r.fileCategory);
    entry.thumbnail = r.fileThumbnail;
    return entry;
}


} // namespace

UploadRowDelegate::UploadRowDelegate(UploadListModel::Kind kind, Cooldown cooldown, QObject* parent)
    : QStyledItemDelegate(parent), m_kind(kind), m_cooldown(std::move(cooldown)) {}

QSize UploadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), m_kind == UploadListModel::Kind::Active ? kActiveHeight : kFinishedHeight};
}

// An empty result means the row has no such button. The state is tested before the lock, so an
// enqueued record gets no button even while its cooldown runs. Without a cooldown callback nothing
// is ever locked.
QString UploadRowDelegate::toggleText(const UploadRecord& r) const {
    // A failed upload whose storage session is open can go on from where it stopped, without
    // adding and hashing the file again.
    const bool retry = r.status == UploadStatus::Failed && !r.uploadId.isEmpty();
    if (r.status != UploadStatus::Running && r.status != UploadStatus::Paused && !retry)
        return {};
    if (const auto left = m_cooldown ? m_cooldown(r.id) : std::nullopt)
        return QStringLiteral("冷却中 %1秒").arg(*left);
    if (retry)
        return QStringLiteral("重试");
    return r.status == UploadStatus::Running ? QStringLiteral("暂停") : QStringLiteral("继续");
}

// Places the parts from the right edge inwards, each moving right to the left for the next, and
// gives the name what remains. In a running row 800 wide from x = 0, remove starts at 723, a
// two-character toggle at 655, the chip at 591 and the speed at 489; the name then runs from 61
// and is 420 wide. Parts the row lacks keep an invalid rectangle, which callers test for.
UploadRowDelegate::Layout UploadRowDelegate::layout(const QRect& row, const UploadRecord& r) const {
    Layout l;
    const int midY = row.center().y();
    l.icon = QRect(row.left() + 16, midY - 16, 32, 32);
    int right = row.right() - 16;
    if (m_kind == UploadListModel::Kind::Finished) {
        l.remove = QRect(right - 32, midY - 16, 32, 32);
        right = l.remove.left() - 12;
    } else {
        l.remove = QRect(right - 60, midY - 15, 60, 30);
        right = l.remove.left() - 8;
        const QString toggle = toggleText(r);
        if (!toggle.isEmpty()) {
            // The two-character labels fit in 60 pixels; the countdown text is longer and gets
            // 104, which pushes the chip and the name further left while the lock lasts.
            l.toggle = QRect(right - (toggle.size() > 2 ? 104 : 60), midY - 15, toggle.size() > 2 ? 104 : 60, 30);
            right = l.toggle.left() - 8;
        }
        l.chip = QRect(right - 56, midY - 12, 56, 24);
        right = l.chip.left() - 12;
        if (r.status == UploadStatus::Running) {
            l.speed = QRect(right - 90, midY - 10, 90, 20);
            right = l.speed.left() - 8;
        }
        if (r.status == UploadStatus::Failed && r.errorMessage) {
            l.error = QRect(right - 150, midY - 18, 150, 36);
            right = l.error.left() - 8;
        }
    }
    const int textLeft = l.icon.right() + 14;
    // At least 40 pixels wide, so in a very narrow row the name may run under the parts to its
    // right. The active height of 34 holds the two lines of 17 that paint() draws.
    l.name = QRect(textLeft, row.top() + 10, std::max(40, right - textLeft), m_kind == UploadListModel::Kind::Active ? 34 : 22);
    l.sub = QRect(textLeft, l.name.bottom() + 4, std::max(40, right - textLeft), 18);
    return l;
}

UploadRowDelegate::Action UploadRowDelegate::hitTest(const QRect& row, const UploadRecord& record,
                                                     const QPoint& pos) const {
    const Layout l = layout(row, record);
    if (l.remove.contains(pos))
        return Action::Delete;
    // A locked button is still reported as hit; the page's togglePause() is what ignores the
    // press.
    if (l.toggle.isValid() && l.toggle.contains(pos))
        return Action::PauseOrResume;
    return Action::None;
}

void UploadRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The records are read from the model directly rather than through roles, so with a different
    // model, such as a proxy in between, nothing is painted.
    const auto* model = qobject_cast<const UploadListModel*>(index.model());
    if (!model)
        return;
    const UploadRecord& r = model->recordAt(index.row());
    const QRect row = option.rect;
    const Layout l = layout(row, r);
    p->save();
    p->fillRect(row, (option.state & QStyle::State_Selected) ? QColor(0xF1F8FF) : QColor(Qt::white));
    if (m_kind == UploadListModel::Kind::Active) {
        const double progress = std::clamp(r.progress, 0.0, 1.0);
        // The row's background serves as the progress bar: at 0.25 a row 800 wide is tinted over
        // its first 200 pixels. Drawn after the selection colour, it covers that part of it, and
        // drawn before the texts, it stays behind them.
        p->fillRect(QRect(row.left(), row.top(), int(row.width() * progress), row.height()), QColor(0xE8F5E9));
    }
    p->setPen(QColor(0xEEEEEE));
    p->drawLine(row.bottomLeft(), row.bottomRight());

    // The category icon stands in while a thumbnail loads and when it fails.
    const FileEntry entry = entryOf(r);
    const QPixmap icon = rowimage::of(entry.thumbnail.value_or(QString()), typeIconForEntry(entry), m_thumbnails,
                                      p->device()->devicePixelRatioF(), rowimage::WhileMissing::Asset);
    // Only the corner comes from the layout; the size drawn is rowimage::kSide.
    rowimage::draw(p, QRect(l.icon.topLeft(), QSize(rowimage::kSide, rowimage::kSide)), icon);

    QFont bold = option.font;
    bold.setBold(true);
    p->setFont(bold);
    p->setPen(QColor(0x212121));
    const QFontMetrics fm(bold);
    if (m_kind == UploadListModel::Kind::Active) {
        // At most two lines, the second cut with an ellipsis.
        const QString name = r.fileName;
        int cut = 0;
        // Grows the first line by one character while it still fits. A name that fits whole leaves
        // nothing for the second line, which is then not drawn.
        while (cut < name.size() && fm.horizontalAdvance(name.left(cut + 1)) <= l.name.width())
            ++cut;
        const QString first = name.left(cut);
        const QString second = fm.elidedText(name.mid(cut), Qt::ElideRight, l.name.width());
        p->drawText(QRect(l.name.left(), l.name.top(), l.name.width(), 17), Qt::AlignLeft | Qt::AlignVCenter, first);
        if (!second.isEmpty())
            p->drawText(QRect(l.name.left(), l.name.top() + 17, l.name.width(), 17), Qt::AlignLeft | Qt::AlignVCenter,
                        second);
    } else {
        p->drawText(l.name, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(r.fileName, Qt::ElideRight, l.name.width()));
    }
    const QFont small = theme::scaled(option.font, 0.9);
    p->setFont(small);
    const QFontMetrics sm(small);

    if (m_kind == UploadListModel::Kind::Finished) {
        p->setPen(QColor(0x9E9E9E));
        p->drawText(l.sub, Qt::AlignLeft | Qt::AlignVCenter,
                    formatSize(r.totalBytes) + QStringLiteral(" · ") +
                        r.updatedTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
        const QPixmap bin = icons::pixmap(QStringLiteral("trash"), 18, QColor(0xE53935), p->device()->devicePixelRatioF());
        // Half of the 18 pixel icon is taken off each way to centre it in the larger click area.
        p->drawPixmap(l.remove.center() - QPoint(9, 9), bin);
        // Finished rows end here, so the painter's state has to be restored on this path as well;
        // the chip, speed and toggle below belong to active rows.
        p->restore();
        return;
    }

    // The byte count is shown except while an enqueued file is still being read; a thin bar with
    // the reading progress then takes its place.
    if (r.status != UploadStatus::Enqueued || r.md5Progress >= 1) {
        p->setPen(QColor(0x757575));
        p->drawText(l.sub, Qt::AlignLeft | Qt::AlignVCenter,
                    formatSize(r.uploadedBytes) + QStringLiteral(" / ") + formatSize(r.totalBytes));
    } else {
        const double hashed = std::clamp(r.md5Progress, 0.0, 1.0);
        // At most 160 wide: with a quarter read, 40 of the 160 pixels are filled. The text below
        // is moved down by 5 to clear the bar.
        const QRect bar(l.sub.left(), l.sub.top() + 2, std::min(160, l.sub.width()), 3);
        p->fillRect(bar, QColor(0xFFE0B2));
        p->fillRect(QRect(bar.left(), bar.top(), int(bar.width() * hashed), bar.height()), QColor(0xFB8C00));
        p->setPen(QColor(0xFB8C00));
        p->drawText(l.sub.adjusted(0, 5, 0, 5), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("正在读取中... %1%").arg(std::lround(r.md5Progress * 100)));
    }
    if (l.error.isValid()) {
        p->setPen(QColor(0xE53935));
        // layout() makes the error rectangle only when errorMessage holds a value, which this
        // dereference relies on.
        const QString message = *r.errorMessage;
        int cut = 0;
        // Splits the message over two lines the way the name is split, here in the small font and
        // with 18 pixels a line.
        while (cut < message.size() && sm.horizontalAdvance(message.left(cut + 1)) <= l.error.width())
            ++cut;
        p->drawText(QRect(l.error.left(), l.error.top(), l.error.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                    message.left(cut));
        const QString rest = sm.elidedText(message.mid(cut), Qt::ElideRight, l.error.width());
        if (!rest.isEmpty())
            p->drawText(QRect(l.error.left(), l.error.top() + 18, l.error.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                        rest);
    }
    if (l.speed.isValid()) {
        p->setPen(QColor(0x43A047));
        p->drawText(l.speed, Qt::AlignRight | Qt::AlignVCenter, formatShortSize(double(r.speed)) + QStringLiteral("/s"));
    }
    const QColor chip = statusColor(r.status);
    p->setRenderHint(QPainter::Antialiasing);
    QColor tint = chip;
    // An alpha of 30 out of 255 leaves a pale wash of the status colour, on which the text stands
    // in the full colour.
    tint.setAlpha(30);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    p->drawRoundedRect(l.chip, 12, 12);
    p->setPen(chip);
    p->drawText(l.chip, Qt::AlignCenter, uploadStatusText(r.status));

    const QString toggle = toggleText(r);
    if (!toggle.isEmpty()) {
        // The lock is recognised by the start of the label, so this prefix must stay the same as
        // the one in toggleText(); otherwise a locked button would be painted as a usable one.
        const bool cooling = toggle.startsWith(QStringLiteral("冷却中"));
        paintRowButton(p, l.toggle, toggle, QColor(0x1E88E5), !cooling,
                   cooling ? QString() : r.status == UploadStatus::Running ? QStringLiteral("pause") : QStringLiteral("play"));
        if (cooling) {
            // The small badge with the seconds left.
            const QString seconds = QString::number(m_cooldown(r.id).value_or(0)) + QStringLiteral("s");
            // The badge sits on the button's upper right corner, rising 6 pixels above it and
            // reaching 3 past its right edge.
            const QRect badge(l.toggle.right() - 18, l.toggle.top() - 6, 22, 14);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(0x9E9E9E));
            p->drawRoundedRect(badge, 7, 7);
            p->setPen(Qt::white);
            p->setFont(theme::scaled(small, 0.8));
            p->drawText(badge, Qt::AlignCenter, seconds);
            p->setFont(small);
        }
    }
    paintRowButton(p, l.remove, QStringLiteral("删除"), QColor(0xE53935), true, QStringLiteral("trash"));
    p->restore();
}

bool UploadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    // Tooltips depend on the part under the pointer, so the rectangles are computed as for
    // painting.
    const auto* model = qobject_cast<const UploadListModel*>(index.model());
    if (!model || !event || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const UploadRecord& r = model->recordAt(index.row());
    const Layout l = layout(option.rect, r);
    if (l.error.isValid() && l.error.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), *r.errorMessage, view);
        return true;
    }
    if (m_kind == UploadListModel::Kind::Finished && l.remove.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("删除记录"), view);
        return true;
    }
    // Elsewhere on the row any open tooltip is closed. Returning true keeps the base class out,
    // which would show the model's ToolTipRole text for the whole row.
    QToolTip::hideText();
    return true;
}

} // namespace zelvo
