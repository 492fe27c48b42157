#pragma once

#include "files/FileEntry.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvo {

class ActionFeedback;
class DirectLinkService;
class FileService;
class FolderNavigation;
class FolderPicker;
class ShareDialog;

// The file browser's flows once a gesture has chosen the rows: each asks what it still needs (a
// name, a confirmation, a target folder), runs one ActionFlow and has the navigation list the
// folder again. It lives as long as its page; a flow still running when the page goes ends
// without touching it.
class FileActions : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<FileService> files;
        std::shared_ptr<DirectLinkService> directLinks;
        ActionFeedback* feedback = nullptr; // must outlive every flow
    };

    // host: the page the dialogs open over.
    FileActions(Services services, FolderNavigation* navigation, QWidget* host);

    // Asks "确定要删除选中的 n 个项目吗？" and deletes the entries (ids in the order given).
    void deleteEntries(const QList<FileEntry>& entries);
    // Asks for a name and creates the folder in the folder shown.
    QCoro::Task<void> newFolder();
    // Asks for the new name; "parentId" is the folder shown now (a search keeps the folder it
    // started from).
    QCoro::Task<void> rename(FileEntry entry);
    QCoro::Task<void> copyDirectLink(FileEntry entry);
    QCoro::Task<void> refreshDirectLinks();
    // Opens the folder picker that copies or moves the entries; null when there are none.
    FolderPicker* openPicker(bool move, const QList<FileEntry>& entries);
    // Opens the share dialog for the entries under the given name; on a created share the
    // result dialog follows. Null when there are no entries.
    ShareDialog* share(const QList<FileEntry>& entries, const QString& name);
    // Dropping dragged rows on a row: refused with a notice when the target is one of them or
    // not a folder, otherwise moves the entries into it.
    QCoro::Task<void> dragMove(QList<int> draggedRows, int targetRow, QList<FileEntry> entries,
                               FileEntry target);

private:
    Services m_services;
    QPointer<FolderNavigation> m_navigation;
    QPointer<QWidget> m_host;
};

} // namespace zelvo
