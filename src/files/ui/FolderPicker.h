#pragma once

#include "files/FileEntry.h"
#include "files/FolderTrail.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace zelvo {

class ActionFeedback;
class BreadcrumbBar;
class FileService;
class FolderListModel;

// The modal dialog that chooses the target folder of a copy or a move: it browses the folder
// tree one level at a time (getFoldersList, one page of 1000), can create a folder in the level
// shown, and sends copyFiles / moveFiles with the chosen folder. Each opening starts at the root.
class FolderPicker : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Copy, Move };

    using Crumb = FolderTrail::Step;

    FolderPicker(Mode mode, QList<FileEntry> entries, std::shared_ptr<FileService> service,
                 ActionFeedback& feedback, std::function<void()> followUp, QWidget* parent = nullptr);
    ~FolderPicker() override;

    // Shows the dialog (window-modal) and loads the root right after the first frame.
    void start();

    Mode mode() const { return m_mode; }
    QString folderId() const { return m_trail.folderId(); }
    QString folderName() const { return m_trail.folderName(); }
    const QList<Crumb>& trail() const { return m_trail.steps(); }
    const QList<FileEntry>& folders() const { return m_folders; }
    bool isLoading() const { return m_loading; }

    // The user's gestures, as the widgets run them.
    void enterFolder(int row);
    void clickRootCrumb();
    void clickTrailCrumb(int index);
    QCoro::Task<void> newFolder();
    QCoro::Task<void> confirm();
    QCoro::Task<void> load(QString folderId);

    // Parts, for tests.
    BreadcrumbBar* breadcrumbs() const { return m_crumbs; }
    QLabel* emptyLabel() const { return m_empty; }
    QListView* list() const { return m_list; }
    QPushButton* newFolderButton() const { return m_newFolder; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    // What the folder area shows now: the progress indicator, "暂无文件夹" or the list.
    QWidget* shownBody() const;

signals:
    void loaded();

private:
    void updateCrumbs();
    void updateBody();

    Mode m_mode;
    QList<FileEntry> m_entries;
    std::shared_ptr<FileService> m_service;
    ActionFeedback& m_feedback;
    std::function<void()> m_followUp;

    FolderTrail m_trail;
    QList<FileEntry> m_folders;
    bool m_loading = false;
    int m_loadSerial = 0;

    BreadcrumbBar* m_crumbs;
    QStackedWidget* m_body;
    QWidget* m_progress;
    QLabel* m_empty;
    QListView* m_list;
    FolderListModel* m_model;
    QPushButton* m_newFolder;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

} // namespace zelvo
