#pragma once

#include "files/ActionFlow.h"
#include "files/FileEntry.h"
#include "files/ui/RecordListPage.h"

#include <memory>

class QPushButton;

namespace zelvo {

class FileService;
class QueryCache;
class ThumbnailLoader;

// "回收站": deleted entries page by page; "恢复" and "删除" (for good) for the selection, or for one
// row from its hover buttons. The toolbar's buttons are disabled while nothing is selected.
class RecycleBinPage : public RecordListPage {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<FileService> files;
        QueryCache* cache = nullptr;
        ActionFeedback* feedback = nullptr; // null: the overlay layer
        ThumbnailLoader* thumbnails = nullptr; // the account's; null: type icons only
    };
    enum RowButton { Restore = 0, Purge = 1 };

    explicit RecycleBinPage(Services services, QWidget* parent = nullptr);

    QList<FileEntry> shownEntries() const;
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* purgeButton() const { return m_purge; }

    // The flows for the given rows (the selection, or one row).
    void restoreRows(const QList<int>& rows);
    void purgeRows(const QList<int>& rows);

protected:
    QList<RecordRow> rowsOfPage(int pageIndex) const override;
    void rowButtonClicked(int row, int button) override;
    void deleteKey() override;
    void selectionChanged() override;

private:
    void confirmAndRun(const QList<int>& rows, const QString& question, ActionTexts texts,
                       QCoro::Task<ApiResult> (FileService::*call)(QStringList));

    Services m_services;
    QPushButton* m_restore;
    QPushButton* m_purge;
};

} // namespace zelvo
