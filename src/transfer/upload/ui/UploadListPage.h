#pragma once

#include "widgets/RowsView.h"

#include "transfer/upload/ui/UploadListModel.h"
#include "transfer/upload/ui/UploadRowDelegate.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace zelvo {


class ThumbnailLoader;

class UploadManager;

// One of the two upload pages of the transfer section: "正在上传" (the active records with their
// pause, continue and delete buttons) or "已上传" (the finished records with "删除记录"). Holds no
// records of its own; it redraws from the manager at each of its notifications. Keyboard: Space
// pauses or continues the current row, Delete removes it (after the confirmation).
class UploadListPage : public QWidget {
    Q_OBJECT
public:
    UploadListPage(UploadManager* manager, UploadListModel::Kind kind, QWidget* parent = nullptr);

    UploadListModel* model() const { return m_model; }
    RowsView* view() const { return m_view; }
    UploadRowDelegate* delegate() const { return m_delegate; }
    bool showsEmptyText() const;
    // Rows of entries with a thumbnail show it through `loader` (the account's), repainted as
    // images arrive; without one, type icons only.
    void setThumbnails(ThumbnailLoader* loader);

    // What a click on the row's buttons does; public for keyboard use and tests.
    void togglePause(int row);
    void requestRemove(int row);

    // A row as a screen reader gets it: its name and the actions the mouse has on it (select and
    // the buttons shown now; a locked pause/continue offers none).
    QString accessibleRowText(int row) const;
    QStringList accessibleRowActions(int row) const;
    void doAccessibleRowAction(int row, const QString& action);
    // The delete button's accessible name: "删除", or on the finished list's bin icon "删除记录".
    QString removeActionName() const;

    // The page's notion of now, refreshed every second while it is shown.
    void setNowForTesting(const QDateTime& now) { m_now = now; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<int> cooldownLeft(const QString& id) const;
    void updateEmpty();

    QPointer<UploadManager> m_manager;
    UploadListModel::Kind m_kind;
    UploadListModel* m_model;
    UploadRowDelegate* m_delegate;
    RowsView* m_view;
    QLabel* m_empty;
    QStackedLayout* m_stack;
    QWidget* m_listPane;
    QTimer m_clock;
    QDateTime m_now = QDateTime::currentDateTime();
    QHash<QString, QDateTime> m_actionCooldown;
};

} // namespace zelvo
