#pragma once

#include <QDateTime>
#include <QHash>
#include <QStyledItemDelegate>

namespace zelvo {

class ThumbnailLoader;

struct DownloadRecord;

// Paints one download row (progress fill, icon, name, sizes, speed, status badge, buttons) and
// turns clicks on its painted buttons into buttonClicked. No widget per row.
class DownloadRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { None, PauseResume, Delete, OpenFolder };
    static constexpr int kRowHeight = 72;

    // cooldownUntil and now belong to the page; the delegate only reads them.
    DownloadRowDelegate(bool running, const QHash<QString, QDateTime>* cooldownUntil, const QDateTime* now,
                        QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The pause/resume control's text for a record: "暂停", "继续", "冷却中 N秒", or empty when the
    // status shows none.
    QString controlText(const DownloadRecord& record) const;
    // Seconds left on the record's lock; none when unlocked.
    std::optional<int> cooldownSeconds(const QString& gid) const;
    QRect buttonRect(const QRect& row, Button button) const;
    // The captions of the delete and open-folder buttons, which are also their accessible names.
    static QString deleteText() { return QStringLiteral("删除"); }
    static QString openFolderText() { return QStringLiteral("打开目录"); }
    // Entries with a thumbnail address show it through `loader` (the account's); null: type icons.
    void setThumbnails(ThumbnailLoader* loader) { m_thumbnails = loader; }

signals:
    void buttonClicked(int row, zelvo::DownloadRowDelegate::Button button);

private:
    bool m_running;
    const QHash<QString, QDateTime>* m_cooldownUntil;
    const QDateTime* m_now;
    ThumbnailLoader* m_thumbnails = nullptr;
};

} // namespace zelvo
