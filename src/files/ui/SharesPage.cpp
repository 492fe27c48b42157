/*
 * Lists the user's shares, shows a share's link and cancels shares, singly or by selection. Row
 * numbers from the view are used as indexes into shownShares(), so the table and the listing must
 * keep the same order. Each change to the shares asks first and then goes through runFlow(), which
 * refreshes the listing afterwards. Callbacks hold the page by QPointer, as it may be gone by the
 * time the user answers or the service replies.
 */
#include "files/ui/SharesPage.h"

#include "files/ActionFlow.h"
#include "files/FileListing.h"
#include "files/PagedList.h"
#include "files/ShareService.h"
#include "files/ui/ListStyle.h"
#include "files/ui/ShareResultDialog.h"
#include "widgets/Icons.h"
#include "widgets/OverlayLayer.h"
#include "widgets/RowSelection.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace zelvo {

namespace {

// Needed as a function because the base constructor takes the listing before m_services is set.
// The lambda copies the service handle instead of referring to the page.
PagedList* shareListing(const SharesPage::Services& services) {
    auto shares = services.shares;
    return new PagedList(sharesPrefix().first(), services.cache,
                         [shares](std::function<void(const QString&)> refused) {
                             return sharesPageFetcher(shares, std::move(refused));
                         });
}

// rowsOfPage() fills the cells by position, so a column added or moved here needs the same change
// there.
QList<ListColumn> shareColumns() {
    return {{QStringLiteral("提取码"), 120},   {QStringLiteral("预览数"), 70},
            {QStringLiteral("转存数"), 70},    {QStringLiteral("下载数"), 70},
            {QStringLiteral("分享时间"), 150}, {QStringLiteral("分享状态"), 80}};
}

} // namespace

// The base arguments read `services` before the move into m_services, since bases are initialised
// first. The first row button is the one rowButtonClicked() compares with ViewLink.
SharesPage::SharesPage(Services services, QWidget* parent)
    : RecordListPage(shareListing(services), shareColumns(),
                     {{QStringLiteral("link"), QStringLiteral("查看链接")},
                      {QStringLiteral("trash"), QStringLiteral("取消分享")}},
                     QStringLiteral("暂无分享"), services.feedback, parent),
      m_services(std::move(services)) {
    setAccessibleName(QStringLiteral("我的分享"));
    view()->setAccessibleName(QStringLiteral("分享列表"));
    const QColor ink(0x42, 0x42, 0x42);
    m_clearInvalid = liststyle::secondaryButton(icons::icon(QStringLiteral("trash"), ink),
                                                QStringLiteral("清除无效链接"), this);
    toolbar()->insertWidget(0, m_clearInvalid);

    auto* group = new QFrame(this);
    m_actions = group;
    group->setObjectName(QStringLiteral("actionGroup"));
    group->setStyleSheet(liststyle::actionGroupStyle());
    group->setFixedHeight(liststyle::kButtonHeight);
    auto* groupRow = new QHBoxLayout(group);
    groupRow->setContentsMargins(0, 0, 0, 0);
    groupRow->setSpacing(0);
    m_viewLink = new QPushButton(icons::icon(QStringLiteral("link"), ink), QStringLiteral("查看链接"), group);
    m_cancel = new QPushButton(icons::icon(QStringLiteral("trash"), ink), QStringLiteral("取消分享"), group);
    for (QPushButton* button : {m_viewLink, m_cancel}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(liststyle::kButtonHeight - 2);
        groupRow->addWidget(button);
    }
    toolbar()->insertWidget(1, group);
    // Hidden, the group keeps its room: showing it moves nothing.
    QSizePolicy keep = group->sizePolicy();
    // sizePolicy() returns a copy, so the change takes effect only with the setSizePolicy() that
    // follows.
    keep.setRetainSizeWhenHidden(true);
    group->setSizePolicy(keep);

    connect(m_clearInvalid, &QPushButton::clicked, this, &SharesPage::clearInvalidShares);
    connect(m_viewLink, &QPushButton::clicked, this, [this] {
        // Guards first(), which must not be called on an empty list, and refuses to pick one share
        // out of several.
        if (selection().size() == 1)
            viewLink(selection().first());
    });
    connect(m_cancel, &QPushButton::clicked, this, &SharesPage::cancelSelected);
    // Brings the group into its hidden state before anything is selected. start() follows once the
    // widgets exist; the base constructor could not have reached the overrides of this class.
    selectionChanged();
    start();
}

QList<ShareRecord> SharesPage::shownShares() const {
    return listing()->rows<ShareRecord>();
}

// Appends one row per share and skips none, which keeps row numbers valid as indexes into
// shownShares().
QList<RecordRow> SharesPage::rowsOfPage(int pageIndex) const {
    // Read once, so all rows of a page are judged against the same moment. A clock in the services
    // replaces the system time.
    const QDateTime now = m_services.clock ? m_services.clock() : QDateTime::currentDateTime();
    QList<RecordRow> rows;
    for (const ShareRecord& share : listing()->pageRows<ShareRecord>(pageIndex))
        rows.append({share.id,
                     share.name,
                     QStringLiteral("assets/images/share.png"),
                     {share.sharePass.isEmpty() ? QStringLiteral("-") : share.sharePass,
                      QString::number(share.previews), QString::number(share.transfers),
                      QString::number(share.downloads), share.sharedText,
                      shareStatusText(share.status, share.expiredAt, now)}});
    return rows;
}

// No row hides the group, one row shows both buttons, three rows show only "取消分享", because a link
// belongs to a single share.
void SharesPage::selectionChanged() {
    m_actions->setVisible(!selection().isEmpty());
    m_viewLink->setVisible(selection().size() == 1);
}

// Every index other than ViewLink cancels the share, so a further button needs a branch of its
// own. The selection plays no part.
void SharesPage::rowButtonClicked(int row, int button) {
    if (button == ViewLink)
        viewLink(row);
    else
        cancelShare(row);
}

void SharesPage::openRow(int row) {
    viewLink(row);
}

void SharesPage::deleteKey() {
    cancelSelected();
}

// Returns null for a row outside the loaded shares. The dialog gets the raw sharePass, not the "-"
// the table shows for a share without a code.
ShareResultDialog* SharesPage::viewLink(int row) {
    const QList<ShareRecord> shares = shownShares();
    if (row < 0 || row >= shares.size())
        return nullptr;
    auto* dialog = new ShareResultDialog(shares[row].address(), shares[row].sharePass, feedback(), window());
    // open() returns at once and the dialog deletes itself on closing, so a caller must not keep
    // the returned pointer beyond that. Its parent is the window, not this page.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

// Does not wait for the outcome: the task from runAction() is dropped, and the refresh comes from
// followUp. `operation` should capture what it needs by value, since it can run on after the page
// is gone.
void SharesPage::runFlow(const QString& loading, const QString& success, const QString& failure,
                         std::function<QCoro::Task<ApiResult>()> operation) {
    QPointer<SharesPage> self(this);
    ActionFlow flow;
    flow.texts = {loading, success, failure};
    flow.operation = std::move(operation);
    flow.followUp = [self](const ApiResult&) {
        if (self)
            self->refreshListing();
    };
    runAction(feedback(), std::move(flow));
}

// Takes no ids: the service decides which shares are invalid, whatever is selected or loaded.
void SharesPage::clearInvalidShares() {
    QPointer<SharesPage> self(this);
    auto service = m_services.shares;
    OverlayLayer::confirm(QStringLiteral("确定要清除全部无效的分享吗？"), [self, service] {
        if (!self)
            return;
        self->runFlow(QStringLiteral("操作中..."), QStringLiteral("清除成功"), QStringLiteral("清除失败: "),
                      [service] { return service->clearInvalidShares(); });
    });
}

void SharesPage::cancelSelected() {
    const QList<ShareRecord> shares = shownShares();
    QStringList ids;
    QStringList names;
    // ids and names are filled together so that the question names just the shares to be
    // cancelled. With 3 shares loaded, a selection of {1, 4} leaves only row 1.
    for (int row : selection()) {
        if (row < 0 || row >= shares.size())
            continue;
        ids.append(shares[row].id);
        names.append(shares[row].name);
    }
    if (ids.isEmpty())
        return;
    QPointer<SharesPage> self(this);
    auto service = m_services.shares;
    // The ids are captured by value, so a listing or selection that changes while the question is
    // open can't redirect the answer to other shares.
    OverlayLayer::confirm(cancelSharesConfirmText(names), [self, service, ids] {
        if (!self)
            return;
        self->runFlow(QStringLiteral("正在取消..."), QStringLiteral("已取消分享"),
                      QStringLiteral("操作失败: "),
                      [service, ids] { return service->deleteShareByIds(ids); });
    });
}

// Works on the given row alone and uses the single-id service call, where cancelSelected() sends a
// list even for one share.
void SharesPage::cancelShare(int row) {
    const QList<ShareRecord> shares = shownShares();
    if (row < 0 || row >= shares.size())
        return;
    const ShareRecord share = shares[row];
    QPointer<SharesPage> self(this);
    auto service = m_services.shares;
    // Only the id is carried into the callback; the row number could mean another share by the
    // time the user confirms.
    OverlayLayer::confirm(cancelShareConfirmText(share.name), [self, service, id = share.id] {
        if (!self)
            return;
        self->runFlow(QStringLiteral("正在取消..."), QStringLiteral("已取消分享"),
                      QStringLiteral("操作失败: "), [service, id] { return service->deleteShareById(id); });
    });
}

} // namespace zelvo

#include "moc_SharesPage.cpp"
