#pragma once

#include "files/FileEntry.h"
#include "files/ui/FileListView.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace zelvo {

class ActionFeedback;
class BreadcrumbBar;
class DirectLinkService;
class FileListModel;
class FileService;
class FolderPicker;
class QueryCache;
class QueryObserver;
class TaskPool;
class ThumbnailLoader;

// The page "全部文件": one cloud folder (or the whole drive's search results) as a paged table,
// with the breadcrumb bar, the search box, the selection's action group and every file operation
// of the browser. The rows come from the QueryCache under ["files", folder, counter, keyword].
class FilesPage : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<FileService> files;
        std::shared_ptr<DirectLinkService> directLinks;
        QueryCache* cache = nullptr;
        ActionFeedback* feedback = nullptr;    // null: the overlay layer's notices and loading box
        QString userId;                        // the signed-in user's "ID", "" when none
        std::shared_ptr<TaskPool> uploadSlots; // null: a new one-slot pool
        QString thumbnailCacheDir;             // "" : the application's cache folder
    };

    // One return point of the trail: a folder, or (id "search") a return to search results.
    struct TrailCrumb {
        QString id;
        QString name;
        std::optional<QString> searchKeyword;
        bool isSearch() const { return id == QStringLiteral("search"); }
    };

    static constexpr int kPageSize = 20;
    static constexpr int kSearchWidth = 220;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kMenuWidth = 150;
    static constexpr int kMenuHeight = 80;

    // Services from the ServiceRegistry (FileService, DirectLinkService, QueryCache).
    static Services registryServices(const QString& userId, std::shared_ptr<TaskPool> uploadSlots);

    explicit FilesPage(Services services, QWidget* parent = nullptr);
    ~FilesPage() override;

    // State.
    QString currentFolderId() const { return m_folderId; }
    QString currentFolderName() const { return m_folderName; }
    const QList<TrailCrumb>& breadcrumbTrail() const { return m_trail; }
    QString searchKeyword() const { return m_keyword; }
    int refreshCounter() const { return m_counter; }
    const QList<FileEntry>& shownEntries() const;
    const QList<int>& selection() const;
    QList<int> draggedSet() const { return m_draggedSet; }
    bool internalDragActive() const { return m_internalDrag; }
    std::optional<QString> dropTargetName() const;
    bool desktopDragActive() const { return m_desktopDrag; }
    QString userId() const { return m_services.userId; }
    TaskPool* uploadSlots() const { return m_services.uploadSlots.get(); }
    QStringList listingKey() const;

    // Navigation.
    void openFolder(const FileEntry& folder);
    void refreshListing();
    // What pressing Enter in the search box does: the trimmed text becomes the keyword.
    void submitSearch(const QString& text);
    void clickRootCrumb();
    void clickTrailCrumb(int index);
    // Backspace: the crumb before the last one.
    void goUp();

    // Selection and rows.
    void selectRow(int row);       // a click: keeps a selection that holds the row
    void toggleRow(int row);       // its checkbox
    void setAllSelected(bool all); // the header checkbox
    void activateRow(int row);     // a double click

    // Flows.
    void deleteSelection();
    QCoro::Task<void> newFolder();
    QCoro::Task<void> renameRow(int row);
    QCoro::Task<void> copyDirectLink();
    QCoro::Task<void> refreshDirectLinks();
    FolderPicker* openPicker(bool move);

    // Internal drag and drop.
    void beginInternalDrag(int row);
    void endInternalDrag();
    QCoro::Task<void> dropOnRow(int target);

    // Upload menu.
    static QPoint uploadMenuPosition(const QRect& button, const QSize& window);
    void openUploadMenu();
    QFrame* uploadMenu() const { return m_menu; }

    // Parts, for tests and screenshots.
    FileListView* view() const { return m_view; }
    FileListModel* model() const { return m_model; }
    BreadcrumbBar* breadcrumbs() const { return m_crumbs; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* searchButton() const { return m_searchButton; }
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* refreshLinksButton() const { return m_refreshLinks; }
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* newFolderButton() const { return m_newFolder; }
    QWidget* actionGroup() const { return m_actions; }
    // The titles of the action group's buttons that are present now, in order.
    QStringList actionTitles() const;
    QPushButton* actionButton(const QString& title) const;
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QWidget* dragOverlay() const { return m_overlay; }
    // What the table area shows: the progress indicator, the error text or the table.
    QWidget* shownTableState() const;
    QLabel* errorLabel() const { return m_error; }
    QWidget* loadingIndicator() const { return m_loadingPage; }
    QWidget* moreIndicator() const { return m_more; }
    ThumbnailLoader* thumbnails() const { return m_thumbnails; }
    ActionFeedback& feedback() const { return *m_feedback; }

signals:
    // Hand-overs to other parts of the client, wired where those parts live.
    void downloadRequested(const QList<zelvo::FileEntry>& entries);
    void shareRequested(const QList<zelvo::FileEntry>& entries, const QString& shareName);
    void previewRequested(const zelvo::FileEntry& entry);
    void uploadFilesRequested(const QString& folderId);
    void uploadFolderRequested(const QString& folderId);
    void itemsDropped(const QList<QUrl>& items, const QString& userId, const QString& folderId);
    // The listing shown changed (key, pages or status).
    void listingChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* buildToolbar();
    QWidget* buildHeaderRow();
    QWidget* buildTable();
    void watchListing();
    void syncFromState();
    void onPageAppended(int pageIndex);
    void onPagesReset();
    void updateCrumbs();
    void updateActions();
    void updateTableState();
    void maybeLoadMore();
    void scrollToTop();
    void setKeyword(const QString& keyword);
    void onKey(FileListView::Key key);
    void showDesktopOverlay(bool shown);
    bool isAtRoot() const;

    Services m_services;
    ActionFeedback* m_feedback;

    QString m_folderId;
    QString m_folderName;
    QList<TrailCrumb> m_trail;
    QString m_keyword;
    int m_counter = 0;
    QList<int> m_draggedSet;
    bool m_internalDrag = false;
    bool m_desktopDrag = false;
    std::unique_ptr<QueryObserver> m_observer;

    FileListModel* m_model = nullptr;
    ThumbnailLoader* m_thumbnails = nullptr;
    FileListView* m_view = nullptr;
    BreadcrumbBar* m_crumbs = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_searchButton = nullptr;
    QToolButton* m_refresh = nullptr;
    QPushButton* m_refreshLinks = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_newFolder = nullptr;
    QWidget* m_actions = nullptr;
    QList<QPushButton*> m_actionButtons;
    QCheckBox* m_selectAll = nullptr;
    QStackedWidget* m_table = nullptr;
    QWidget* m_loadingPage = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_listPage = nullptr;
    QWidget* m_more = nullptr;
    QWidget* m_overlay = nullptr;
    QPointer<QFrame> m_menu;
};

} // namespace zelvo
