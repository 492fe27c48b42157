#pragma once

#include "transfer/upload/ui/UploadListModel.h"

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace zelvo {

class ThumbnailLoader;

// Paints the rows of both upload lists: the progress bar behind the row, the file icon, name and
// size line (or the hashing progress), the error, the speed, the status chip and the buttons.
// The buttons are drawn, not widgets; the page asks hitTest() where a click landed.
class UploadRowDelegate : public QStyledItemDelegate {
public:
    enum class Action { None, PauseOrResume, Delete };
    // Seconds left on a record's pause/continue lock, or none when it is not locked.
    using Cooldown = std::function<std::optional<int>(const QString& id)>;

    UploadRowDelegate(UploadListModel::Kind kind, Cooldown cooldown, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    Action hitTest(const QRect& row, const UploadRecord& record, const QPoint& pos) const;
    // The text of the pause/continue button as drawn now ("暂停", "继续", "冷却中 3秒"), or empty.
    QString toggleText(const UploadRecord& record) const;
    // Records with a thumbnail address show it through `loader` (the account's); null: icons only.
    void setThumbnails(ThumbnailLoader* loader) { m_thumbnails = loader; }

private:
    struct Layout {
        QRect icon, name, sub, error, speed, chip, toggle, remove;
    };
    Layout layout(const QRect& row, const UploadRecord& record) const;

    UploadListModel::Kind m_kind;
    Cooldown m_cooldown;
    ThumbnailLoader* m_thumbnails = nullptr;
};

} // namespace zelvo
