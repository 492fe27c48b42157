#pragma once

#include "files/ShareRecord.h"
#include "files/ui/RecordListPage.h"
#include "net/ApiResult.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QPushButton;

namespace zelvo {

class QueryCache;
class ShareResultDialog;
class ShareService;

// "我的分享": the user's shares page by page, with "清除无效链接", the selection's "查看链接" (one
// share) and "取消分享", and per row the view-link and cancel buttons.
class SharesPage : public RecordListPage {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<ShareService> shares;
        QueryCache* cache = nullptr;
        ActionFeedback* feedback = nullptr; // null: the overlay layer
        // The time the status column counts from; empty: the current time.
        std::function<QDateTime()> clock;
    };
    enum RowButton { ViewLink = 0, Cancel = 1 };

    explicit SharesPage(Services services, QWidget* parent = nullptr);

    QList<ShareRecord> shownShares() const;
    QPushButton* clearInvalidButton() const { return m_clearInvalid; }
    QPushButton* viewLinkButton() const { return m_viewLink; }
    QPushButton* cancelButton() const { return m_cancel; }
    QWidget* actionGroup() const { return m_actions; }

    void clearInvalidShares();
    void cancelSelected();
    void cancelShare(int row);
    ShareResultDialog* viewLink(int row);

protected:
    QList<RecordRow> rowsOfPage(int pageIndex) const override;
    void rowButtonClicked(int row, int button) override;
    void openRow(int row) override;
    void deleteKey() override;
    void selectionChanged() override;

private:
    void runFlow(const QString& loading, const QString& success, const QString& failure,
                 std::function<QCoro::Task<ApiResult>()> operation);

    Services m_services;
    QPushButton* m_clearInvalid;
    QWidget* m_actions;
    QPushButton* m_viewLink;
    QPushButton* m_cancel;
};

} // namespace zelvo
