/*
 * Shows one upload list as a widget and turns clicks, keys and screen reader actions into calls on
 * the manager. Pausing, continuing and removing end in togglePause() and requestRemove() whatever
 * the input, and both check the row themselves. Results come back through the model, whose row
 * signals also switch between the list and the empty text. A press on pause or continue locks that
 * record for ten seconds. The lock is measured against m_now, which a one-second clock moves on
 * while the active page is shown, so the painted countdown and the check agree.
 */
#include "transfer/upload/ui/UploadListPage.h"

#include "transfer/upload/UploadManager.h"
#include "files/FileEntry.h"
#include "widgets/ThumbnailLoader.h"
#include "widgets/AccessibleRows.h"
#include "widgets/ConfirmDialog.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include "widgets/RowsView.h"
#include <QMouseEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace zelvo {

namespace {
constexpr qint64 kCooldownMs = 10000;

// The painted rows as list items for screen readers; the page says what each row offers.
using UploadListView = PageRowsView<UploadListPage>;
} // namespace

UploadListPage::UploadListPage(UploadManager* manager, UploadListModel::Kind kind, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_kind(kind) {
    const bool active = kind == UploadListModel::Kind::Active;
    setObjectName(active ? QStringLiteral("activeUploadsPage") : QStringLiteral("finishedUploadsPage"));
    setStyleSheet(QStringLiteral("background: white;"));
    m_model = new UploadListModel(manager, kind, this);
    // The delegate asks for the lock whenever it needs a label, so painting and hit testing follow
    // m_now without the delegate keeping times of its own.
    m_delegate = new UploadRowDelegate(kind, [this](const QString& id) { return cooldownLeft(id); }, this);

    m_empty = new QLabel(active ? QStringLiteral("暂无上传任务") : QStringLiteral("暂无已上传文件"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 16px;"));

    m_listPane = new QWidget;
    auto* paneLayout = new QVBoxLayout(m_listPane);
    paneLayout->setContentsMargins(16, 12, 16, 0);
    auto* heading = new QLabel(active ? QStringLiteral("上传中") : QStringLiteral("已上传"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px; color: #212121;"));
    m_view = new UploadListView(this);
    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->setMouseTracking(true);
    m_view->setAccessibleName(active ? QStringLiteral("正在上传") : QStringLiteral("已上传"));
    // Key presses go to the view itself but mouse events to its viewport, so the filter has to
    // watch both.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    paneLayout->addWidget(heading);
    paneLayout->addWidget(m_view, 1);

    // The label and the pane were made without a parent; adding them to the layout set on this
    // page makes the page their owner.
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_listPane);
    // The view repaints the rows a change names; the page only switches between list and empty.
    connect(m_model, &QAbstractItemModel::modelReset, this, &UploadListPage::updateEmpty);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &UploadListPage::updateEmpty);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &UploadListPage::updateEmpty);
    // The model filled itself in its constructor, before these connections existed, so the first
    // choice is made by hand.
    updateEmpty();
    adoptAccessibility(m_view);

    m_clock.setInterval(1000);
    // A countdown changes no record and so causes no model signal; the rows have to be repainted
    // from here.
    connect(&m_clock, &QTimer::timeout, this, [this] {
        m_now = QDateTime::currentDateTime();
        m_view->viewport()->update();
    });
}

void UploadListPage::setThumbnails(ThumbnailLoader* loader) {
    m_delegate->setThumbnails(loader);
    if (loader)
        connect(loader, &ThumbnailLoader::finished, m_view->viewport(), qOverload<>(&QWidget::update));
}

bool UploadListPage::showsEmptyText() const {
    return m_stack->currentWidget() == m_empty;
}

void UploadListPage::updateEmpty() {
    m_stack->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget*>(m_empty) : m_listPane);
}

// Returns no value when the control is free. A value of 0 still means locked: with 1000 ms left,
// (1000 - 1) / 1000 gives 0. Callers must therefore test whether a value is present, not whether
// it is above zero.
std::optional<int> UploadListPage::cooldownLeft(const QString& id) const {
    const auto it = m_actionCooldown.constFind(id);
    if (it == m_actionCooldown.cend() || *it <= m_now)
        return std::nullopt;
    // Whole seconds left, counting down from 9 right after the press (10 s exactly left).
    return int((m_now.msecsTo(*it) - 1) / 1000);
}

void UploadListPage::togglePause(int row) {
    if (!m_manager || row < 0 || row >= m_model->rowCount() || m_kind != UploadListModel::Kind::Active)
        return;
    // A copy, since the calls below can make the manager announce a change, and a refresh may then
    // replace the row while its id is still in use.
    const UploadRecord r = m_model->recordAt(row);
    if (m_delegate->toggleText(r).isEmpty())
        return;
    // Needed besides the label test, because a locked button has a label too, the countdown.
    if (cooldownLeft(r.id))
        return;
    // m_now may be as old as the last tick; taking the time afresh gives the lock its full length
    // from the press. It is stored before the manager is called, so a repaint that follows already
    // finds it.
    m_now = QDateTime::currentDateTime();
    m_actionCooldown.insert(r.id, m_now.addMSecs(kCooldownMs));
    if (r.status == UploadStatus::Running) {
        m_manager->pauseUpload(r.id);
    } else {
        QCoro::Task<void> resuming = m_manager->resumeUpload(r.id);
        Q_UNUSED(resuming); // the run goes on by itself; the page redraws from the manager
    }
    m_view->viewport()->update();
}

void UploadListPage::requestRemove(int row) {
    if (!m_manager || row < 0 || row >= m_model->rowCount())
        return;
    const UploadRecord r = m_model->recordAt(row);
    // The answer comes later, when the row may have moved or the page may be gone. The callback
    // therefore holds the id and a guarded pointer, not the row number or this.
    QPointer<UploadManager> manager = m_manager;
    const QString id = r.id;
    // Both ask first; a finished record's question says that the local file stays.
    const QString question = m_kind == UploadListModel::Kind::Finished
                                 ? QStringLiteral("确定要删除 \"") + r.fileName +
                                       QStringLiteral("\" 的上传记录吗？\n（本地文件不会被删除）")
                                 : QStringLiteral("确定要删除上传任务 \"") + r.fileName +
                                       QStringLiteral("\" 吗？\n（正在上传的文件将被取消）");
    new ConfirmDialog(window(), QStringLiteral("提示"), question,
                      QStringLiteral("确定"), [manager, id] {
                          if (manager)
                              manager->removeTask(id);
                      });
}

QString UploadListPage::removeActionName() const {
    return m_kind == UploadListModel::Kind::Finished ? QStringLiteral("删除记录") : QStringLiteral("删除");
}

QString UploadListPage::accessibleRowText(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    const UploadRecord& r = m_model->recordAt(row);
    QStringList parts{r.fileName};
    if (m_kind == UploadListModel::Kind::Finished) {
        parts.append(uploadStatusText(r.status));
        parts.append(formatSize(r.totalBytes));
        parts.append(r.updatedTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
        return parts.join(QStringLiteral("，"));
    }
    // Clamped first, then rounded: 0.256 reads as 26%.
    parts.append(uploadStatusText(r.status) +
                 QStringLiteral(" %1%").arg(qRound(std::clamp(r.progress, 0.0, 1.0) * 100)));
    // An enqueued record counts as still being read until md5Progress reaches 1; at 0.4 this adds
    // 40%.
    if (r.status == UploadStatus::Enqueued && r.md5Progress < 1)
        parts.append(QStringLiteral("正在读取中... %1%").arg(std::lround(r.md5Progress * 100)));
    if (r.status == UploadStatus::Failed && r.errorMessage)
        parts.append(*r.errorMessage);
    // A locked control says so, as the painted one does.
    if (cooldownLeft(r.id))
        parts.append(m_delegate->toggleText(r));
    return parts.join(QStringLiteral("，"));
}

QStringList UploadListPage::accessibleRowActions(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    QStringList actions{QAccessibleActionInterface::toggleAction()};
    const UploadRecord& r = m_model->recordAt(row);
    // The button's label doubles as the action's name, so it must stay different from
    // removeActionName(), which is compared first when an action is carried out.
    if (m_kind == UploadListModel::Kind::Active && !cooldownLeft(r.id))
        if (const QString toggle = m_delegate->toggleText(r); !toggle.isEmpty())
            actions.append(toggle);
    actions.append(removeActionName());
    return actions;
}

void UploadListPage::doAccessibleRowAction(int row, const QString& action) {
    // The offer is worked out again here, so an action named before the row became locked or
    // changed its state is refused. A row out of range offers nothing and is refused as well.
    if (!accessibleRowActions(row).contains(action))
        return;
    if (action == QAccessibleActionInterface::toggleAction()) {
        // What a click on the row does: it becomes the current, selected row of the focused list.
        m_view->setFocus(Qt::OtherFocusReason);
        m_view->setCurrentIndex(m_model->index(row));
    } else if (action == removeActionName()) {
        requestRemove(row);
    } else {
        togglePause(row);
    }
}

bool UploadListPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = m_view->indexAt(mouse->position().toPoint());
        if (index.isValid() && mouse->button() == Qt::LeftButton) {
            const auto action =
                m_delegate->hitTest(m_view->visualRect(index), m_model->recordAt(index.row()), mouse->position().toPoint());
            if (action == UploadRowDelegate::Action::PauseOrResume)
                togglePause(index.row());
            else if (action == UploadRowDelegate::Action::Delete)
                requestRemove(index.row());
            // Consuming the release keeps the view from also handling a button click as a click on
            // the row. The press was not filtered, so it has already reached the view.
            if (action != UploadRowDelegate::Action::None)
                return true;
        }
    }
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The row is -1 when there is no current index; both keys then pass on to the view.
        const int row = m_view->currentIndex().row();
        // Consumed even where togglePause() does nothing, as on the finished page, so Space does
        // not reach the view's own handling.
        if (key->key() == Qt::Key_Space && row >= 0) {
            togglePause(row);
            return true;
        }
        if (key->key() == Qt::Key_Delete && row >= 0) {
            requestRemove(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UploadListPage::showEvent(QShowEvent* event) {
    // The clock stands still while the page is hidden. Without this, a lock that ran out meanwhile
    // would still be painted until the next tick.
    m_now = QDateTime::currentDateTime();
    // Finished rows have no pause button and so no countdown to redraw.
    if (m_kind == UploadListModel::Kind::Active)
        m_clock.start();
    QWidget::showEvent(event);
}

void UploadListPage::hideEvent(QHideEvent* event) {
    m_clock.stop();
    QWidget::hideEvent(event);
}

} // namespace zelvo

#include "moc_UploadListPage.cpp"
