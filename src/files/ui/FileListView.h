#pragma once

#include "widgets/SelectableRowsView.h"

#include <QPointer>

class QToolButton;

namespace zelvo {

class FileListModel;
class FileRowDelegate;
class ThumbnailLoader;
struct FileEntry;

// The listing's view: one model row per entry, painted by FileRowDelegate. It turns gestures
// into signals and leaves the decisions to the page: row clicks, checkbox toggles, the three
// hover buttons, keyboard habits, internal drags onto folder rows, and "near the end" for paging.
class FileListView : public SelectableRowsView {
    Q_OBJECT
public:
    static constexpr char kDragMimeType[] = "application/x-zelvo-file-rows";

    enum class RowButton { Share, Download, Rename };
    enum class Key { Open, Up, Delete, Rename, SelectAll, Escape };

    FileListView(FileListModel* model, ThumbnailLoader* thumbnails, QWidget* parent = nullptr);

    FileListModel* fileModel() const { return m_model; }
    // The folder row under a running internal drag (-1: none).
    int dropTargetRow() const { return m_dropTargetRow; }

    // True while one of our own drags runs: hover buttons stay hidden.
    void setInternalDragActive(bool active);
    bool internalDragActive() const { return m_internalDrag; }
    // The folder name shown under the pointer during a drag ("移动到 " + name), empty for none.
    QString dropHint() const { return m_dropHint; }

    // The picture that follows the pointer: the row's icon and name for one row; with several
    // rows the icon carries a count badge and the name is followed by " 等".
    static QPixmap dragImage(const FileEntry& entry, int count, qreal dpr = 1.0);

    // The hover buttons (for tests and accessibility checks).
    QToolButton* rowButton(RowButton which) const;

    // Rows for screen readers: the name, "文件夹" or the size, and the date; open, select and
    // the three hover buttons.
    QString accessibleRowText(int row) const override;
    QStringList accessibleRowActions(int row) const override;
    void doAccessibleRowAction(int row, const QString& action) override;

signals:
    void rowButtonClicked(int row, zelvo::FileListView::RowButton button);
    void keyAction(zelvo::FileListView::Key key);
    // Drag and drop of our own rows.
    void dragStarting(int row); // the page settles the dragged set
    void dragFinished();        // however it ended
    void dropOnRow(int row);    // dropped on a folder row

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QRect hoverButtonsArea(const QRect& row) const override;
    bool hoverAllowed() const override { return !m_internalDrag; }

public:
    // The dragged rows' first entry and count, set by the page when a drag starts.
    void setDragSource(int row, int count);

private:
    void setDropTargetRow(int row);
    void updateDropTarget(const QPoint& pos);
    void clearDropTarget();

    FileListModel* m_model;
    FileRowDelegate* m_delegate;
    int m_dropTargetRow = -1;
    bool m_internalDrag = false;
    int m_dragRow = -1;
    int m_dragCount = 0;
    QString m_dropHint;
    QPoint m_dragPos;
    QPoint m_pressPos;
    int m_pressRow = -1;
};

} // namespace zelvo
