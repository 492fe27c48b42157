/*
 * Lets the user walk a folder tree and hands the folder in force to a create, copy or move call. A
 * trail object holds the current place. A gesture changes the trail, redraws the crumbs and then
 * starts load(), whose reply fills both m_folders and the list model. The network steps are
 * coroutines that can resume after the dialog is destroyed, so they hold a QPointer to it and work
 * on local copies. A serial number lets the latest load win over earlier ones still running.
 */
#include "files/ui/FolderPicker.h"

#include "widgets/RowImage.h"
#include "widgets/DialogButtons.h"

#include "base/DisplayName.h"

#include "widgets/CircularProgress.h"
#include "widgets/OverlayLayer.h"
#include "widgets/Theme.h"
#include "files/ActionFlow.h"
#include "files/FileFlows.h"
#include "files/FileService.h"
#include "files/ui/BreadcrumbBar.h"
#include "files/ui/FileRowDelegate.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

namespace zelvo {

// The sub-folders of the picker's folder; every element is drawn as a folder, whatever its type.
class FolderListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        // The list is flat: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : int(m_items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_items.size())
            return {};
        // Assistive tools get the same cleaned text that the delegate paints.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return displayName(m_items.at(index.row()).name);
        return {};
    }
    void setItems(const QList<FileEntry>& items) {
        // The reset makes attached views drop their indexes into the old list, so the assignment
        // must stay between the two calls.
        beginResetModel();
        m_items = items;
        endResetModel();
    }

private:
    QList<FileEntry> m_items;
};

namespace {

// Draws a folder row directly with the painter, so a long listing needs no widget per row.
class FolderRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        if (option.state & QStyle::State_MouseOver)
            p->fillRect(r, FileRowDelegate::highlightColor());
        const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
        const QPixmap icon = rowimage::asset(QStringLiteral("assets/images/folder.png"), dpr);
        // The 40 px box is centred in the row: with the 52 px height from sizeHint(), (52 - 40) /
        // 2 puts it 6 px below the row's top. The icon is then inset by another 4 px.
        const QRect box(r.left() + 4, r.top() + (r.height() - 40) / 2, 40, 40);
        p->drawPixmap(QPointF(box.left() + 4, box.top() + 4), icon);
        QFont font = option.font;
        font.setPointSize(14);
        p->setFont(font);
        p->setPen(QColor(0x21, 0x21, 0x21));
        // QRect::right() is left + width - 1, so the text starts 55 px into the row. In a 360 px
        // row it gets 360 - 40 - 20 = 300 px, and a longer name is elided to that width.
        const QRect text(box.right() + 12, r.top(), r.width() - box.width() - 20, r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(font).elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {360, 52}; }
};

} // namespace

// Builds the whole dialog but requests nothing; the first request is made by start(). `feedback`
// is kept as a reference and must outlive the dialog and its running coroutines.
FolderPicker::FolderPicker(Mode mode, QList<FileEntry> entries, std::shared_ptr<FileService> service,
                           ActionFeedback& feedback, std::function<void()> followUp, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_entries(std::move(entries)), m_service(std::move(service)),
      m_feedback(feedback), m_followUp(std::move(followUp)) {
    const bool move = mode == Mode::Move;
    setWindowTitle(fileflows::pickerTitle(move, m_entries));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(0);
    auto* title = new QLabel(windowTitle(), this);
    title->setFont(theme::font(16, true));
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(12);

    auto* content = new QWidget(this);
    // The fixed size keeps the dialog from resizing when the body switches between progress, empty
    // text and list.
    content->setFixedSize(400, 500);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    m_crumbs = new BreadcrumbBar(content);
    contentLayout->addWidget(m_crumbs);
    contentLayout->addSpacing(16);

    m_body = new QStackedWidget(content);
    m_progress = new QWidget(m_body);
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addWidget(new CircularProgress(m_progress), 0, Qt::AlignCenter);
    m_empty = new QLabel(QString::fromUtf8(fileflows::kNoFoldersText), m_body);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 14px;"));
    m_list = new QListView(m_body);
    m_model = new FolderListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderRowDelegate(m_list));
    // Holds because the delegate's sizeHint() is constant, and lets the view lay out rows without
    // measuring each one.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setAccessibleName(QStringLiteral("文件夹列表"));
    m_list->setCursor(Qt::PointingHandCursor);
    m_body->addWidget(m_progress);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);
    contentLayout->addWidget(m_body, 1);
    layout->addWidget(content);
    layout->addSpacing(12);

    const DialogButtons buttons = makeDialogButtons(this, move ? QStringLiteral("移动") : QStringLiteral("复制"));
    m_newFolder = new QPushButton(QString::fromUtf8(fileflows::kNewFolderTitle), this);
    // Push buttons in a QDialog are auto-default, so without this Enter could trigger folder
    // creation.
    m_newFolder->setAutoDefault(false);
    buttons.row->insertWidget(0, m_newFolder);
    m_cancel = buttons.cancel;
    m_confirm = buttons.confirm;
    layout->addLayout(buttons.row);

    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { enterFolder(index.row()); });
    // Crumb 0 is the root, which is not a step of the trail, so the other crumbs shift by one:
    // crumb 3 is trail step 2.
    connect(m_crumbs, &BreadcrumbBar::crumbClicked, this, [this](int index) {
        if (index == 0)
            clickRootCrumb();
        else
            clickTrailCrumb(index - 1);
    });
    connect(m_newFolder, &QPushButton::clicked, this, [this] { newFolder(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] { confirm(); });

    updateCrumbs();
    updateBody();
}

FolderPicker::~FolderPicker() = default;

void FolderPicker::start() {
    open();
    QPointer<FolderPicker> self(this);
    // The zero timer returns to the event loop before loading. With `this` as its context, it is
    // dropped if the dialog is destroyed first.
    QTimer::singleShot(0, this, [this] { load(m_trail.folderId()); });
}

QWidget* FolderPicker::shownBody() const {
    return m_body->currentWidget();
}

void FolderPicker::updateCrumbs() {
    QList<BreadcrumbBar::Crumb> crumbs;
    for (const FolderTrail::Crumb& crumb : m_trail.crumbs())
        crumbs.append({crumb.text, crumb.clickable, crumb.link});
    m_crumbs->setCrumbs(crumbs);
}

// Loading is tested first because m_folders still holds the previous level's rows while a request
// runs.
void FolderPicker::updateBody() {
    if (m_loading)
        m_body->setCurrentWidget(m_progress);
    else if (m_folders.isEmpty())
        m_body->setCurrentWidget(m_empty);
    else
        m_body->setCurrentWidget(m_list);
}

void FolderPicker::enterFolder(int row) {
    // Row numbers index m_folders directly, which works because load() gives the model the same
    // list.
    if (row < 0 || row >= m_folders.size())
        return;
    const FileEntry folder = m_folders.at(row);
    m_trail.enter(folder.id, folder.name);
    updateCrumbs();
    load(m_trail.folderId());
}

void FolderPicker::clickRootCrumb() {
    m_trail.goToRoot();
    updateCrumbs();
    load(m_trail.folderId());
}

void FolderPicker::clickTrailCrumb(int index) {
    // A refused step leaves the trail as it was, so there is nothing to redraw or fetch.
    if (!m_trail.goBackTo(index))
        return;
    updateCrumbs();
    load(m_trail.folderId());
}

// Takes the id by value: the coroutine's frame outlives the caller's argument once it suspends.
QCoro::Task<void> FolderPicker::load(QString folderId) {
    QPointer<FolderPicker> self(this);
    // Each call makes the earlier ones stale. If load 2 is waiting when the user enters another
    // folder, load 3 raises the counter, and the reply to load 2 no longer matches and is ignored.
    const int serial = ++m_loadSerial;
    m_loading = true;
    updateBody();
    // Local copies, since members can't be reached after the await if the dialog is gone.
    auto service = m_service;
    ActionFeedback& feedback = m_feedback;
    try {
        const ApiResult result = co_await service->getFoldersList(folderId);
        // The dialog may have been destroyed during the wait; no member may be touched before this
        // check.
        if (!self)
            co_return;
        if (serial == m_loadSerial) {
            if (!result.ok()) {
                feedback.showNotice(result.message);
            } else {
                // Both lists change together, so a clicked row and m_folders agree.
                m_folders = entriesFromData(result.data);
                m_model->setItems(m_folders);
            }
        }
    } catch (const std::exception&) {
        // A failure of a superseded load is swallowed, as its folder is no longer the one asked
        // for.
        if (self && serial == m_loadSerial)
            feedback.showNotice(QString::fromUtf8(fileflows::kPickerLoadFailedNotice));
    }
    // A stale load leaves m_loading set, because the newer load still runs and will clear it.
    if (!self || serial != m_loadSerial)
        co_return;
    m_loading = false;
    updateBody();
    // Emitted after a failed load too, so it means the latest request has ended, not that it
    // succeeded.
    emit loaded();
}

QCoro::Task<void> FolderPicker::newFolder() {
    QPointer<FolderPicker> self(this);
    const std::optional<QString> input = co_await OverlayLayer::askText(
        this, QString::fromUtf8(fileflows::kNewFolderHint), QString::fromUtf8(fileflows::kNewFolderTitle));
    if (!self)
        co_return;
    const fileflows::NameCheck check = fileflows::checkNewFolderName(input);
    // No name means stop; a notice is shown just when the check supplies one.
    if (!check.name) {
        if (!check.notice.isEmpty())
            m_feedback.showNotice(check.notice);
        co_return;
    }
    auto service = m_service;
    // Read after the prompt closes, so the new folder goes into the level in force at that moment.
    const QString parent = m_trail.folderId();
    const QString name = *check.name;
    ActionFlow flow;
    flow.texts = fileflows::newFolderTexts();
    // Captures values and the shared service rather than `this`, so the request doesn't depend on
    // the dialog's lifetime.
    flow.operation = [service, name, parent] { return service->createFolder(name, parent); };
    flow.followUp = [self](const ApiResult&) {
        // Reloads the folder in force when this runs, which may differ from `parent` if the user
        // has moved on meanwhile.
        if (self)
            self->load(self->m_trail.folderId());
    };
    co_await runAction(m_feedback, std::move(flow));
}

QCoro::Task<void> FolderPicker::confirm() {
    QPointer<FolderPicker> self(this);
    auto service = m_service;
    const QStringList ids = fileflows::idsOf(m_entries);
    const QString target = m_trail.folderId();
    const bool move = m_mode == Mode::Move;
    // Copied out of the member so the caller's callback can still run after the dialog is
    // destroyed.
    std::function<void()> followUp = m_followUp;
    ActionFlow flow;
    flow.texts = fileflows::pickerTexts(move);
    flow.operation = [service, ids, target, move] {
        return move ? service->moveFiles(ids, target) : service->copyFiles(ids, target);
    };
    // Closes the dialog first, then tells the caller. The callback doesn't depend on `self`: the
    // files were sent even if the dialog has gone.
    flow.followUp = [self, followUp](const ApiResult&) {
        if (self)
            self->accept();
        if (followUp)
            followUp();
    };
    co_await runAction(m_feedback, std::move(flow));
}

} // namespace zelvo

#include "moc_FolderPicker.cpp"
