/*
 * Builds one page of downloads, running or finished, and turns clicks, keys and screen-reader
 * actions into calls on the manager. The three kinds of input meet in the same press methods,
 * which check the row and the lock themselves, so a caller may pass a row that is out of range.
 * The page owns the clock and the lock table, and the delegate reads both through pointers while
 * painting. Data comes back the other way: the manager publishes, the model changes its rows, and
 * the page switches between the list and the empty text.
 */
#include "transfer/download/ui/DownloadListPage.h"

#include "transfer/download/DownloadManager.h"
#include "transfer/download/ui/DownloadListModel.h"
#include "transfer/download/ui/DownloadRowDelegate.h"
#include "transfer/download/ui/OpenFolder.h"

#include "files/FileEntry.h"
#include "widgets/ThumbnailLoader.h"
#include "widgets/AccessibleRows.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include "widgets/RowsView.h"
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvo {

namespace {

// The painted rows as list items for screen readers; the page says what each row offers.
using DownloadListView = PageRowsView<DownloadListPage>;

} // namespace

DownloadListPage::DownloadListPage(DownloadManager* manager, Kind kind, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_kind(kind), m_now(QDateTime::currentDateTime()) {
    const bool running = kind == Kind::Running;
    m_model = new DownloadListModel(manager, running ? DownloadListModel::Kind::Running
                                                      : DownloadListModel::Kind::Finished, this);
    // The delegate gets the addresses of the lock table and the clock, not copies, so a change to
    // either shows at the next repaint without telling the delegate.
    m_delegate = new DownloadRowDelegate(running, &m_cooldownUntil, &m_now, this);

    m_empty = new QLabel(running ? QStringLiteral("暂无下载任务") : QStringLiteral("暂无已下载文件"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(theme::font(16));
    m_empty->setStyleSheet(QStringLiteral("color: #9E9E9E; background: white;"));

    auto* listPane = new QWidget;
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto* header = new QLabel(running ? QStringLiteral("下载中") : QStringLiteral("已下载"));
    header->setFont(theme::font(16, true));
    header->setContentsMargins(16, 12, 16, 8);
    listLayout->addWidget(header);
    m_view = new DownloadListView(this);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setMouseTracking(true);
    m_view->setAccessibleName(running ? QStringLiteral("下载中") : QStringLiteral("已下载"));
    // The page sees the view's key presses before the view does, which lets eventFilter() take
    // some of them over.
    m_view->installEventFilter(this);
    listLayout->addWidget(m_view);

    // The order of adding matters: updateState() switches by index, 0 for the empty text and 1 for
    // the list.
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(listPane);

    // These three signals cover the changes that can alter the number of rows. The model has
    // already loaded its first rows in its constructor, before they were connected, hence the
    // direct updateState() call further down.
    connect(m_model, &QAbstractItemModel::modelReset, this, &DownloadListPage::updateState);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DownloadListPage::updateState);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &DownloadListPage::updateState);
    connect(m_delegate, &DownloadRowDelegate::buttonClicked, this,
            [this](int row, DownloadRowDelegate::Button button) {
                switch (button) {
                case DownloadRowDelegate::Button::PauseResume: pressPauseResume(row); break;
                case DownloadRowDelegate::Button::Delete: pressDelete(row); break;
                case DownloadRowDelegate::Button::OpenFolder: pressOpenFolder(row); break;
                case DownloadRowDelegate::Button::None: break;
                }
            });
    // Only running rows can carry a countdown, so the finished list needs no timer and m_tick
    // stays null there.
    if (running) {
        m_tick = new QTimer(this);
        m_tick->setInterval(1000);
        connect(m_tick, &QTimer::timeout, this, [this] { setNow(QDateTime::currentDateTime()); });
        m_tick->start();
    }
    updateState();
    adoptAccessibility(m_view);
}

void DownloadListPage::setThumbnails(ThumbnailLoader* loader) {
    m_delegate->setThumbnails(loader);
    // qOverload<>() picks the update() without arguments, so the whole viewport is repainted for
    // each finished image, whichever row it belongs to.
    if (loader)
        connect(loader, &ThumbnailLoader::finished, m_view->viewport(), qOverload<>(&QWidget::update));
}

bool DownloadListPage::showsEmptyText() const {
    return m_stack->currentWidget() == m_empty;
}

void DownloadListPage::updateState() {
    m_stack->setCurrentIndex(m_model->rowCount() == 0 ? 0 : 1);
}

void DownloadListPage::setNow(const QDateTime& now) {
    // The clock must move before the rows are updated, because the delegate reads it while
    // painting. Locks that have run out stay in the table and still match below, which is what
    // repaints a button once its countdown has ended.
    m_now = now;
    // Only rows with a countdown change with the clock.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_cooldownUntil.contains(m_model->record(row).taskId))
            m_view->update(m_model->index(row));
}

void DownloadListPage::pressPauseResume(int row) {
    if (row < 0 || row >= m_model->rowCount() || !m_manager)
        return;
    // A copy, so that the id and status used below do not depend on the row staying in the model
    // while the manager works.
    const DownloadRecord record = m_model->record(row);
    // An empty text means the status offers no control; an engaged cooldown means the last press
    // is still locked. The optional is tested for presence, so a lock with 0 whole seconds left
    // still refuses.
    if (m_delegate->controlText(record).isEmpty() || m_delegate->cooldownSeconds(record.taskId))
        return;
    // The lock is counted from the page's clock, not the system time, so the countdown starts at a
    // full 10: pressed at 12:00:00 by m_now, it holds until m_now reaches 12:00:10. It is set
    // before the manager is called and does not wait for the outcome.
    m_cooldownUntil.insert(record.taskId, m_now.addSecs(10));
    m_view->update(m_model->index(row));
    // Only downloading and paused records get past the check above, so the other branch means
    // paused.
    if (record.status == DownloadStatus::downloading)
        m_manager->pauseTask(record.taskId);
    else
        m_manager->resumeTask(record.taskId);
}

void DownloadListPage::pressDelete(int row) {
    if (row < 0 || row >= m_model->rowCount() || !m_manager)
        return;
    const DownloadRecord record = m_model->record(row);
    // The answer to the question may come after the manager is gone or the rows have shifted. The
    // callbacks therefore hold a guarded pointer and the task id, not the page or the row number.
    QPointer<DownloadManager> manager = m_manager;
    if (m_kind == Kind::Running) {
        OverlayLayer::confirm(QStringLiteral("确定要删除 \"") + record.file.name +
                                  QStringLiteral("\" 吗？已下载的文件也将会一并删除掉？"),
                              [manager, gid = record.taskId] {
                                  if (manager)
                                      manager->deleteTask(gid);
                              });
    } else {
        OverlayLayer::confirm(QStringLiteral("确定要删除 \"") + record.file.name +
                                  QStringLiteral("\" 的记录吗？\n（文件本身不会被删除）"),
                              [manager, id = record.taskId] {
                                  if (manager)
                                      manager->removeCompletedRecord(id);
                              });
    }
}

void DownloadListPage::pressOpenFolder(int row) {
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QString path = m_model->record(row).localPath;
    if (path.isEmpty())
        return;
    // The result is not shown; a failure reaches the debug output.
    [](QString folder) -> QCoro::Task<void> {
        // The folder arrives as a parameter because parameters are copied into the coroutine's own
        // frame. A capture would belong to the temporary lambda, which is destroyed at the end of
        // the statement, possibly while openFolder() is still awaited.
        const OpenResult result = co_await openFolder(folder);
        if (result.type == ResultType::error)
            qWarning().noquote() << result.toString();
    }(path);
}

// Joins the parts a sighted user sees on the row. A running task at 0.456 reads "name，下载中 46%",
// and with 7 seconds of lock left "，冷却中 7秒" follows.
QString DownloadListPage::accessibleRowText(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    const DownloadRecord& record = m_model->record(row);
    QStringList parts{record.file.name};
    if (m_kind == Kind::Running) {
        parts.append(DownloadListModel::statusText(record.status) +
                     QStringLiteral(" %1%").arg(qRound(std::clamp(record.progress, 0.0, 1.0) * 100)));
        // A locked control says so, as the painted one does.
        if (const QString control = m_delegate->controlText(record); m_delegate->cooldownSeconds(record.taskId))
            parts.append(control);
    } else {
        parts.append(DownloadListModel::statusText(DownloadStatus::completed));
        parts.append(formatSize(record.totalBytes));
        if (record.completedAt)
            parts.append(record.completedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    }
    return parts.join(QStringLiteral("，"));
}

QStringList DownloadListPage::accessibleRowActions(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    QStringList actions{QAccessibleActionInterface::toggleAction()};
    const DownloadRecord& record = m_model->record(row);
    if (m_kind == Kind::Running) {
        // While locked, the control's text is a countdown and not an action, so it is left out
        // until the lock ends.
        const QString control = m_delegate->controlText(record);
        if (!control.isEmpty() && !m_delegate->cooldownSeconds(record.taskId))
            actions.append(control);
    } else {
        actions.append(DownloadRowDelegate::openFolderText());
    }
    actions.append(DownloadRowDelegate::deleteText());
    return actions;
}

void DownloadListPage::doAccessibleRowAction(int row, const QString& action) {
    // The offer is worked out again at the moment of the call, so an action that was listed
    // earlier but has since been locked or changed its text is refused. A row out of range offers
    // nothing and ends here too.
    if (!accessibleRowActions(row).contains(action))
        return;
    if (action == QAccessibleActionInterface::toggleAction()) {
        // What a click on the row does: it becomes the current, selected row of the focused list.
        m_view->setFocus(Qt::OtherFocusReason);
        m_view->setCurrentIndex(m_model->index(row));
    } else if (action == DownloadRowDelegate::deleteText()) {
        pressDelete(row);
    } else if (action == DownloadRowDelegate::openFolderText()) {
        pressOpenFolder(row);
    } else {
        // After the check above, only the pause or resume text can be left.
        pressPauseResume(row);
    }
}

bool DownloadListPage::eventFilter(QObject* watched, QEvent* event) {
    // The keys offer what the painted buttons offer, for keyboard and screen-reader users.
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        // Without a current row this is -1, which the press methods reject; the key still counts
        // as handled. Space in the finished list and Enter in the running list fall through to the
        // view's usual handling.
        const int row = m_view->currentIndex().row();
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Space:
            if (m_kind == Kind::Running) {
                pressPauseResume(row);
                return true;
            }
            break;
        case Qt::Key_Delete: pressDelete(row); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_kind == Kind::Finished) {
                pressOpenFolder(row);
                return true;
            }
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace zelvo

#include "moc_DownloadListPage.cpp"
