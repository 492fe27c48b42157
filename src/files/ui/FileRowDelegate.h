#pragma once

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace zelvo {

class FileListModel;
class ThumbnailLoader;
struct FileEntry;

// Paints one listing row without any widget: checkbox (50), icon and name (flexible), size (150),
// date (180); light grey while selected, under the pointer or a drop target.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kCheckWidth = 50;
    static constexpr int kSizeWidth = 150;
    static constexpr int kDateWidth = 180;
    static constexpr int kIconSize = 32;
    // Room kept at the right end of the name cell for the hover buttons.
    static constexpr int kButtonsWidth = 3 * 32 + 8;

    struct Geometry {
        QRect check;
        QRect icon;
        QRect name;
        QRect buttons;
        QRect size;
        QRect date;
    };
    static Geometry geometry(const QRect& row);

    FileRowDelegate(const FileListModel* model, ThumbnailLoader* thumbnails, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The row's icon at 32 x 32: a thumbnail when one is ready, otherwise the asset of
    // iconForEntry (or a placeholder while a thumbnail loads or when it failed).
    QPixmap iconFor(const FileEntry& entry, qreal dpr) const;

    static const QColor& highlightColor();

private:
    const FileListModel* m_model;
    ThumbnailLoader* m_thumbnails;
};

} // namespace zelvo
