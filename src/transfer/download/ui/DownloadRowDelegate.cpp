/*
 * Paints one download row and reports clicks on its buttons, which are drawn shapes and not
 * widgets. buttonRect() is the one source of their positions for both paint() and editorEvent(),
 * so a change there moves the picture and the click area together. The delegate keeps no state of
 * its own about locks: it compares the page's lock table with the page's clock each time it is
 * asked. Whether a reported click is acted on is decided by the receiver of buttonClicked().
 */
#include "transfer/download/ui/DownloadRowDelegate.h"

#include "transfer/download/DownloadRecord.h"
#include "transfer/download/ui/DownloadListModel.h"

#include "files/FileEntry.h"
#include "widgets/RowImage.h"
#include "widgets/Icons.h"
#include "widgets/RowButton.h"
#include "widgets/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zelvo {

namespace {

constexpr int kIconSize = 32;
constexpr int kButtonWidth = 76;
constexpr int kButtonHeight = 30;
constexpr int kMargin = 16;

// Used at full strength for the badge text and, with a low alpha, for the pill behind it.
QColor statusHue(DownloadStatus status) {
    switch (status) {
    case DownloadStatus::waiting: return QColor(0xFB, 0x8C, 0x00);
    case DownloadStatus::downloading: return theme::kPrimary;
    case DownloadStatus::paused: return QColor(0x75, 0x75, 0x75);
    case DownloadStatus::completed: return QColor(0x43, 0xA0, 0x47);
    case DownloadStatus::failed: return QColor(0xE5, 0x39, 0x35);
    }
    return theme::kTextGrey;
}



} // namespace

// The table and the clock are borrowed and must live as long as the delegate is used. Whoever
// changes them has to request the repaint; if either pointer is null, no task counts as locked.
DownloadRowDelegate::DownloadRowDelegate(bool running, const QHash<QString, QDateTime>* cooldownUntil,
                                         const QDateTime* now, QObject* parent)
    : QStyledItemDelegate(parent), m_running(running), m_cooldownUntil(cooldownUntil), m_now(now) {}

QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

// No value means unlocked. Callers must test for presence and not for a number above zero:
// secsTo() drops the fraction, so with 600 ms left the result is 0 and the task is still locked.
std::optional<int> DownloadRowDelegate::cooldownSeconds(const QString& gid) const {
    if (!m_cooldownUntil || !m_now)
        return std::nullopt;
    const auto it = m_cooldownUntil->find(gid);
    if (it == m_cooldownUntil->end() || !(*it > *m_now))
        return std::nullopt;
    return std::max<qint64>(0, m_now->secsTo(*it));
}

QString DownloadRowDelegate::controlText(const DownloadRecord& record) const {
    // The status is checked before the lock, so a task that went to waiting after a press has no
    // button, even while its 10 seconds are still running.
    if (record.status != DownloadStatus::downloading && record.status != DownloadStatus::paused)
        return {};
    if (const auto left = cooldownSeconds(record.taskId))
        return QStringLiteral("冷却中 %1秒").arg(*left);
    return record.status == DownloadStatus::downloading ? QStringLiteral("暂停") : QStringLiteral("继续");
}

QRect DownloadRowDelegate::buttonRect(const QRect& row, Button button) const {
    const int top = row.center().y() - kButtonHeight / 2;
    const int right = row.right() - kMargin;
    // QRect::right() is the last pixel inside, hence the + 1. In a row from x = 0 with width 800,
    // right() is 799 and right is 783, so the last button covers 708 to 783 and the one before it
    // 624 to 699, with 8 pixels between them.
    const QRect last(right - kButtonWidth + 1, top, kButtonWidth, kButtonHeight);
    const QRect before = last.translated(-(kButtonWidth + 8), 0);
    switch (button) {
    case Button::Delete: return last;
    // A button this list does not have gets a null rectangle, which contains no point, so
    // editorEvent() can try all three without asking which list it serves.
    case Button::PauseResume: return m_running ? before : QRect();
    case Button::OpenFolder: return m_running ? QRect() : before;
    case Button::None: break;
    }
    return {};
}

void DownloadRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto record = index.data(DownloadListModel::RecordRole).value<DownloadRecord>();
    const QRect row = option.rect;
    // The view uses one painter for many rows; pen, brush, font and render hints set here must not
    // leak into the next one.
    p->save();
    p->fillRect(row, Qt::white);
    if (m_running) {
        // The row's background doubles as the progress bar: 0.25 of an 800 pixel row fills 200
        // pixels. Clamping keeps a value above 1 from painting past the row.
        const double fraction = std::clamp(record.progress, 0.0, 1.0);
        p->fillRect(QRect(row.left(), row.top(), int(std::lround(row.width() * fraction)), row.height()),
                    QColor(0xE3, 0xF2, 0xFD));
    }
    if (option.state & QStyle::State_HasFocus)
        p->fillRect(QRect(row.left(), row.top(), 3, row.height()), theme::kPrimary);
    p->setPen(QColor(0xEE, 0xEE, 0xEE));
    p->drawLine(row.bottomLeft(), row.bottomRight());

    const QPixmap icon = rowimage::of(record.file.thumbnail.value_or(QString()), typeIconForEntry(record.file),
                                      m_thumbnails, p->device()->devicePixelRatioF(),
                                      rowimage::WhileMissing::Placeholder, kIconSize);
    rowimage::draw(p, QRect(row.left() + kMargin, row.center().y() - kIconSize / 2, kIconSize, kIconSize), icon);

    // Right side first: buttons, then badge and speed leftwards; the name takes what is left.
    const QRect deleteRect = buttonRect(row, Button::Delete);
    paintRowButton(p, deleteRect, deleteText(), QColor(0xE5, 0x39, 0x35), true, QStringLiteral("trash"));
    // From here on, right is the edge of the space still free. Each item is placed against it and
    // then moves it left, so the drawing order decides the layout.
    int right = deleteRect.left() - 8;
    if (m_running) {
        const QString control = controlText(record);
        // Without a control nothing is reserved for it, and the badge moves up next to the delete
        // button.
        if (!control.isEmpty()) {
            const QRect rect = buttonRect(row, Button::PauseResume);
            const auto left = cooldownSeconds(record.taskId);
            paintRowButton(p, rect, control, theme::kPrimary, !left,
                        left ? QString() : (record.status == DownloadStatus::downloading ? QStringLiteral("pause")
                                                                                         : QStringLiteral("play")));
            if (left) {
                // The small countdown sits on the button's upper right corner: for a button that
                // ends at x = 699 it covers 681 to 702, sticking out 3 pixels to the right and 6
                // above.
                const QRect small(rect.right() - 18, rect.top() - 6, 22, 14);
                p->setRenderHint(QPainter::Antialiasing);
                p->setBrush(theme::kPrimary);
                p->setPen(Qt::NoPen);
                p->drawRoundedRect(small, 7, 7);
                p->setPen(Qt::white);
                p->setFont(theme::font(9, true));
                p->drawText(small, Qt::AlignCenter, QStringLiteral("%1s").arg(*left));
            }
            right = rect.left() - 8;
        }
        const QString badge = DownloadListModel::statusText(record.status);
        // The font has to be set before measuring, since fontMetrics() describes the painter's
        // current font. The 16 added to the text width leaves 8 pixels on each side.
        p->setFont(theme::font(11));
        const int badgeWidth = p->fontMetrics().horizontalAdvance(badge) + 16;
        const QRect badgeRect(right - badgeWidth, row.center().y() - 11, badgeWidth, 22);
        QColor tint = statusHue(record.status);
        // An alpha of 36 out of 255 is about 14%, a light tint on which the text in the full
        // colour stays readable.
        tint.setAlpha(36);
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawRoundedRect(badgeRect, 11, 11);
        p->setPen(statusHue(record.status));
        p->drawText(badgeRect, Qt::AlignCenter, badge);
        right = badgeRect.left() - 12;
        if (record.status == DownloadStatus::downloading) {
            p->setPen(theme::kTextGrey);
            p->setFont(theme::font(12));
            // The width follows the text, so the space left for the name changes as the speed
            // does.
            const int w = p->fontMetrics().horizontalAdvance(record.speedText) + 4;
            p->drawText(QRect(right - w, row.top(), w, row.height()), Qt::AlignVCenter | Qt::AlignRight,
                        record.speedText);
            right -= w + 12;
        }
    } else {
        paintRowButton(p, buttonRect(row, Button::OpenFolder), openFolderText(), theme::kPrimary, true,
                    QString());
        right = buttonRect(row, Button::OpenFolder).left() - 12;
    }

    const int textLeft = row.left() + kMargin + kIconSize + 12;
    // The minimum of 40 keeps the width positive in a narrow view, where right can end up left of
    // textLeft. In the 800 pixel row textLeft is 60, so with right at 548 the name gets 488
    // pixels.
    const QRect textArea(textLeft, row.top() + 10, std::max(40, right - textLeft), row.height() - 20);
    p->setPen(QColor(0x21, 0x21, 0x21));
    p->setFont(theme::font(14, true));
    // Taken while the bold name font is set and kept for all measuring of the name; the painter's
    // own metrics change with the smaller font further down.
    const QFontMetrics nameMetrics = p->fontMetrics();
    QString subline;
    if (m_running) {
        subline = formatSize(record.downloadedBytes) + QStringLiteral(" / ") + formatSize(record.totalBytes);
    } else {
        subline = formatSize(record.totalBytes) + QStringLiteral(" · ");
        if (record.completedAt)
            subline += record.completedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    }
    const int nameLines = m_running ? 2 : 1;
    const QString name = nameLines == 1 ? nameMetrics.elidedText(record.file.name, Qt::ElideRight, textArea.width())
                                        : record.file.name;
    QRect nameRect(textArea.left(), textArea.top(), textArea.width(), nameMetrics.height() * nameLines);
    if (nameLines == 2) {
        // Two lines at most: as much of the name as fits on the first, the rest cut with an ellipsis.
        int fit = 0;
        // Adds one character at a time while the measured prefix still fits. With 30 characters of
        // which 20 fit, the first line shows those 20 and the second starts at index 20, elided if
        // needed. The split goes by width alone and may fall inside a word.
        while (fit < record.file.name.size() &&
               nameMetrics.horizontalAdvance(record.file.name.left(fit + 1)) <= textArea.width())
            ++fit;
        if (fit >= record.file.name.size()) {
            nameRect.setHeight(nameMetrics.height());
            p->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop, record.file.name);
        } else {
            p->drawText(QRect(nameRect.left(), nameRect.top(), nameRect.width(), nameMetrics.height()),
                        Qt::AlignLeft | Qt::AlignTop, record.file.name.left(fit));
            p->drawText(QRect(nameRect.left(), nameRect.top() + nameMetrics.height(), nameRect.width(),
                              nameMetrics.height()),
                        Qt::AlignLeft | Qt::AlignTop,
                        nameMetrics.elidedText(record.file.name.mid(fit), Qt::ElideRight, nameRect.width()));
        }
    } else {
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop, name);
    }
    p->setFont(theme::font(12));
    p->setPen(theme::kTextGrey);
    p->drawText(QRect(textArea.left(), textArea.bottom() - 16, textArea.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                subline);
    p->restore();
}

bool DownloadRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
    // Acting on the release alone gives one signal per click; presses and moves are left to the
    // view.
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    for (Button button : {Button::PauseResume, Button::Delete, Button::OpenFolder}) {
        // Only the position is tested, not whether the control is shown or locked. A click where
        // the pause button would be is reported even then, and pressPauseResume() on the page
        // turns it down.
        if (buttonRect(option.rect, button).contains(mouse->position().toPoint())) {
            emit buttonClicked(index.row(), button);
            return true;
        }
    }
    return false;
}

} // namespace zelvo

#include "moc_DownloadRowDelegate.cpp"
