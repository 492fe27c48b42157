#pragma once

#include "files/FileEntry.h"
#include "files/FolderTrail.h"
#include "files/ui/FileListView.h"
#include "files/ui/FilesToolbar.h"
#include "widgets/ListTable.h"
#include "widgets/RowSelection.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zelvo {

class ActionFeedback;
class BreadcrumbBar;
class DirectLinkService;
class FileActions;
class FileListModel;
class FileService;
class FolderNavigation;
class FolderPicker;
class QueryCache;
class TaskPool;
class ThumbnailLoader;

// The page "全部文件": one cloud folder (or the whole drive's search results) as a paged table.
// It composes the parts a list page is made of, and wires them:
//   FolderNavigation  where the page stands and the listing's pages (no widgets);
//   FileListModel     the rows; the view's RowSelection holds which of them are ticked;
//   FilesToolbar      upload, new folder, the selection's action group, the search box;
//   FileActions       the flows the gestures start;
//   ListTable         the header with the select-all box, the rows and the states in their place;
// plus the breadcrumb bar.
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
        ThumbnailLoader* thumbnails = nullptr; // the account's; null: type icons only
    };

    using TrailCrumb = FolderTrail::Step;

    static constexpr int kPageSize = 20;
    static constexpr int kSearchWidth = FilesToolbar::kSearchWidth;
    static constexpr int kHeaderHeight = ListTable::kHeaderHeight;
    static constexpr int kMenuWidth = FilesToolbar::kMenuWidth;
    static constexpr int kMenuHeight = FilesToolbar::kMenuHeight;

    // Services from the ServiceRegistry (FileService, DirectLinkService, QueryCache).
    static Services registryServices(const QString& userId, std::shared_ptr<TaskPool> uploadSlots);

    explicit FilesPage(Services services, QWidget* parent = nullptr);
    ~FilesPage() override;

    // State.
    QString currentFolderId() const;
    QString currentFolderName() const;
    const QList<TrailCrumb>& breadcrumbTrail() const;
    QString searchKeyword() const;
    int refreshCounter() const;
    const QList<FileEntry>& shownEntries() const;
    // The selected rows in the order chosen.
    const QList<int>& selection() const { return rowSelection()->rows(); }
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
    // Escape: clears the selection, or else leaves the search.
    void escape();

    // Selection and rows.
    void selectRow(int row) { rowSelection()->click(row); }        // keeps a selection that holds the row
    void toggleRow(int row) { rowSelection()->toggle(row); }       // its checkbox
    void setAllSelected(bool all) { rowSelection()->setAll(all); } // the header checkbox
    void activateRow(int row);                                     // a double click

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
    QFrame* uploadMenu() const;

    // Parts, for tests and screenshots.
    FolderNavigation* navigation() const { return m_navigation; }
    FilesToolbar* toolbar() const { return m_toolbar; }
    FileActions* actions() const { return m_actions; }
    FileListView* view() const { return m_view; }
    FileListModel* model() const { return m_model; }
    RowSelection* rowSelection() const { return m_view->selection(); }
    BreadcrumbBar* breadcrumbs() const { return m_crumbs; }
    QLineEdit* searchField() const;
    QToolButton* searchButton() const;
    QToolButton* refreshButton() const { return m_refresh; }
    QPushButton* refreshLinksButton() const { return m_refreshLinks; }
    QPushButton* uploadButton() const;
    QPushButton* newFolderButton() const;
    QWidget* actionGroup() const;
    // The titles of the action group's buttons that are present now, in order.
    QStringList actionTitles() const;
    QPushButton* actionButton(const QString& title) const;
    QCheckBox* selectAllBox() const { return m_table->selectAllBox(); }
    QWidget* dragOverlay() const { return m_overlay; }
    // What the table area shows: the progress indicator, the error text or the table.
    QWidget* shownTableState() const;
    QLabel* errorLabel() const { return m_table->errorLabel(); }
    // Shown in place of the rows when the folder (or the search) has no entries.
    QWidget* emptyState() const { return m_table->emptyState(); }
    QWidget* headerRow() const { return m_table->header(); }
    QWidget* loadingIndicator() const { return m_table->loadingIndicator(); }
    QWidget* moreIndicator() const { return m_table->moreIndicator(); }
    ListTable* table() const { return m_table; }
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildHeaderRow();
    QWidget* buildTable();
    void wire();
    void onPlaceChanged();
    void onAction(FilesToolbar::Action action);
    void onRowButton(int row, FileListView::RowButton button);
    void updateCrumbs();
    void updateTableState();
    void maybeLoadMore();
    void onKey(FileListView::Key key);
    void showDesktopOverlay(bool shown);
    QList<FileEntry> selectedEntries() const;

    Services m_services;
    ActionFeedback* m_feedback;

    QList<int> m_draggedSet;
    bool m_internalDrag = false;
    bool m_desktopDrag = false;

    FolderNavigation* m_navigation = nullptr;
    FileActions* m_actions = nullptr;
    FilesToolbar* m_toolbar = nullptr;
    FileListModel* m_model = nullptr;
    ThumbnailLoader* m_thumbnails = nullptr;
    FileListView* m_view = nullptr;
    BreadcrumbBar* m_crumbs = nullptr;
    QToolButton* m_refresh = nullptr;
    QPushButton* m_refreshLinks = nullptr;
    ListTable* m_table = nullptr;
    QWidget* m_overlay = nullptr;
};

} // namespace zelvo
