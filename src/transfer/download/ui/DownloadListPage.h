#pragma once

#include "widgets/RowsView.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedLayout;
class QTimer;

namespace zelvo {


class ThumbnailLoader;

class DownloadListModel;
class DownloadManager;
class DownloadRowDelegate;

// The running list ("下载中") or the finished list ("已下载") of the transfer section. The running
// list keeps its own clock (`now`, ticking every second) and the per-task button locks
// (`cooldownUntil`); both go with the page.
class DownloadListPage : public QWidget {
    Q_OBJECT
public:
    enum class Kind { Running, Finished };

    DownloadListPage(DownloadManager* manager, Kind kind, QWidget* parent = nullptr);

    RowsView* view() const { return m_view; }
    DownloadListModel* model() const { return m_model; }
    DownloadRowDelegate* delegate() const { return m_delegate; }
    bool showsEmptyText() const;
    // Rows of entries with a thumbnail show it through `loader` (the account's), repainted as
    // images arrive; without one, type icons only.
    void setThumbnails(ThumbnailLoader* loader);

    // The actions of a row's buttons (and of its keys).
    void pressPauseResume(int row);
    void pressDelete(int row);
    void pressOpenFolder(int row);

    // A row as a screen reader gets it: its name and the actions the mouse has on it (select and
    // the buttons shown now; a locked control offers none).
    QString accessibleRowText(int row) const;
    QStringList accessibleRowActions(int row) const;
    void doAccessibleRowAction(int row, const QString& action);

    // For tests: the view's clock.
    void setNow(const QDateTime& now);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateState();

    QPointer<DownloadManager> m_manager;
    Kind m_kind;
    DownloadListModel* m_model;
    DownloadRowDelegate* m_delegate;
    RowsView* m_view;
    QLabel* m_empty;
    QStackedLayout* m_stack;
    QTimer* m_tick = nullptr;
    QDateTime m_now;
    QHash<QString, QDateTime> m_cooldownUntil;
};

} // namespace zelvo
