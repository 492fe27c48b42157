/*
 * Carries out the user's file commands, from prompt or confirmation to the final notice. Most
 * methods fill an ActionFlow with texts, an operation and often a follow-up, then hand it to
 * runAction together with the feedback object. Copying, moving through the picker and sharing are
 * left to dialogs instead. Prompts and requests can outlast this object, the navigation or the
 * host, so the flows capture local copies and QPointers, not this. The feedback object is a plain
 * pointer and must outlive every action started.
 */
#include "files/ui/FileActions.h"

#include "files/ActionFlow.h"
#include "files/DirectLinkService.h"
#include "files/FileFlows.h"
#include "files/FileService.h"
#include "files/FolderNavigation.h"
#include "files/ui/DirectLinkDialog.h"
#include "files/ui/FolderPicker.h"
#include "files/ui/ShareDialog.h"
#include "files/ui/ShareResultDialog.h"
#include "widgets/OverlayLayer.h"

namespace zelvo {

FileActions::FileActions(Services services, FolderNavigation* navigation, QWidget* host)
    : QObject(host), m_services(std::move(services)), m_navigation(navigation), m_host(host) {
    // The methods below use feedback without testing it, so it must be set. The assertion checks
    // this only in builds that have assertions enabled.
    Q_ASSERT(m_services.feedback);
}

void FileActions::deleteEntries(const QList<FileEntry>& entries) {
    if (entries.isEmpty())
        return;
    QPointer<FolderNavigation> navigation = m_navigation;
    auto service = m_services.files;
    ActionFeedback* feedback = m_services.feedback;
    // The ids are fixed before the question appears, so what gets deleted is what the user was
    // asked about, even if the selection changes meanwhile.
    const QStringList ids = fileflows::idsOf(entries);
    OverlayLayer::confirm(fileflows::deleteConfirmText(int(entries.size())),
                          [navigation, service, feedback, ids] {
                              ActionFlow flow;
                              flow.texts = fileflows::deleteTexts();
                              flow.operation = [service, ids] { return service->deleteFilesByIds(ids); };
                              flow.followUp = [navigation](const ApiResult&) {
                                  if (navigation)
                                      navigation->refresh();
                              };
                              runAction(*feedback, std::move(flow));
                          });
}

QCoro::Task<void> FileActions::newFolder() {
    QPointer<FileActions> self(this);
    const std::optional<QString> input = co_await OverlayLayer::askText(
        m_host, QString::fromUtf8(fileflows::kNewFolderHint), QString::fromUtf8(fileflows::kNewFolderTitle));
    // The prompt may have outlived this object. self is tested first because m_navigation is a
    // member and must not be read once the object is gone.
    if (!self || !m_navigation)
        co_return;
    ActionFeedback* feedback = m_services.feedback;
    const fileflows::NameCheck check = fileflows::checkNewFolderName(input);
    // No name means nothing to create; the check's notice is shown if it has one, otherwise the
    // action ends silently.
    if (!check.name) {
        if (!check.notice.isEmpty())
            feedback->showNotice(check.notice);
        co_return;
    }
    auto service = m_services.files;
    const QString name = *check.name;
    // Read after the prompt, so the folder is created in the one open when the name is confirmed.
    // rename reads its folder before the prompt instead.
    const QString parent = m_navigation->folderId();
    QPointer<FolderNavigation> navigation = m_navigation;
    ActionFlow flow;
    flow.texts = fileflows::newFolderTexts();
    flow.operation = [service, name, parent] { return service->createFolder(name, parent); };
    flow.followUp = [navigation](const ApiResult&) {
        if (navigation)
            navigation->refresh();
    };
    co_await runAction(*feedback, std::move(flow));
}

QCoro::Task<void> FileActions::rename(FileEntry entry) {
    if (!m_navigation)
        co_return;
    QPointer<FileActions> self(this);
    QPointer<FolderNavigation> navigation = m_navigation;
    ActionFeedback* feedback = m_services.feedback;
    // Taken before the prompt because the entry belongs to the folder shown now. If the user moved
    // elsewhere while typing, a later read would send another folder's id with this entry.
    const QString shownFolder = m_navigation->folderId();
    const std::optional<QString> input =
        co_await OverlayLayer::askText(m_host, QString::fromUtf8(fileflows::kRenameHint),
                                       QString::fromUtf8(fileflows::kRenameTitle), entry.name);
    // Only this object is tested here; the navigation may also be gone, which the follow-up checks
    // for itself before reloading.
    if (!self)
        co_return;
    const fileflows::NameCheck check = fileflows::checkRename(input, entry.name);
    if (!check.name) {
        if (!check.notice.isEmpty())
            feedback->showNotice(check.notice);
        co_return;
    }
    auto service = m_services.files;
    const QString name = *check.name;
    ActionFlow flow;
    flow.texts = fileflows::renameTexts();
    flow.operation = [service, entry, shownFolder, name] {
        return service->updateFileName(entry.id, shownFolder, name);
    };
    flow.followUp = [navigation](const ApiResult&) {
        if (navigation)
            navigation->reload();
    };
    // Evaluated when asked, not now: it turns false once this object has been destroyed. No other
    // flow built here sets it.
    flow.noticesAllowed = [self] { return !self.isNull(); };
    co_await runAction(*feedback, std::move(flow));
}

QCoro::Task<void> FileActions::copyDirectLink(FileEntry entry) {
    QPointer<QWidget> host = m_host;
    ActionFeedback* feedback = m_services.feedback;
    auto service = m_services.files;
    const QString id = entry.id;
    ActionFlow flow;
    flow.texts = fileflows::copyDirectLinkTexts();
    flow.operation = [service, id] { return service->getFileDirectUrl(id); };
    // The link arrives only with the answer, and the host may have closed by then; without it
    // there is no window to open the dialog over.
    flow.followUp = [host, feedback](const ApiResult& result) {
        const QString link = FileService::directLinkOf(result);
        if (!host)
            return;
        auto* dialog = new DirectLinkDialog(link, *feedback, host->window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, so the dialog outlives this lambda and frees itself through
        // WA_DeleteOnClose.
        dialog->open();
    };
    co_await runAction(*feedback, std::move(flow));
}

QCoro::Task<void> FileActions::refreshDirectLinks() {
    auto service = m_services.directLinks;
    // Has no follow-up, so the folder listing is left as it is.
    ActionFlow flow;
    flow.texts = fileflows::refreshDirectLinksTexts();
    flow.operation = [service] { return service->createCacheTask(); };
    co_await runAction(*m_services.feedback, std::move(flow));
}

FolderPicker* FileActions::openPicker(bool move, const QList<FileEntry>& entries) {
    // Callers must expect null when there are no entries or no host. A returned picker belongs to
    // its parent window and deletes itself after finishing, so the pointer must not be kept beyond
    // that. share() follows the same pattern.
    if (entries.isEmpty() || !m_host)
        return nullptr;
    QPointer<FolderNavigation> navigation = m_navigation;
    auto* picker = new FolderPicker(
        move ? FolderPicker::Mode::Move : FolderPicker::Mode::Copy, entries, m_services.files,
        *m_services.feedback,
        [navigation] {
            if (navigation)
                navigation->refresh();
        },
        m_host->window());
    // Deleted later than its own finished signal, so that a flow still awaiting in it can end.
    connect(picker, &QDialog::finished, picker, &QObject::deleteLater, Qt::QueuedConnection);
    picker->start();
    return picker;
}

ShareDialog* FileActions::share(const QList<FileEntry>& entries, const QString& name) {
    if (entries.isEmpty() || !m_host)
        return nullptr;
    ActionFeedback* feedback = m_services.feedback;
    QPointer<QWidget> host = m_host;
    auto* dialog =
        new ShareDialog(name, fileflows::idsOf(entries), m_services.files, *feedback, m_host->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, dialog, [dialog, feedback, host] {
        // Copied out while the dialog still exists, as it is deleted on close. No result means
        // there is no share to show, so nothing further opens.
        const auto result = dialog->result();
        if (!result || !host)
            return;
        // Parented to the host's window, not to the share dialog, whose deletion would take this
        // one with it.
        auto* shown = new ShareResultDialog(result->shareUrl, result->extractCode, *feedback, host->window());
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->open();
    });
    dialog->open();
    return dialog;
}

// The arguments are taken by value because a coroutine keeps its parameters in its own frame,
// whereas references could dangle once it suspends.
QCoro::Task<void> FileActions::dragMove(QList<int> draggedRows, int targetRow, QList<FileEntry> entries,
                                        FileEntry target) {
    ActionFeedback* feedback = m_services.feedback;
    // The row numbers serve only this check; what is moved, and where to, comes from entries and
    // target.
    if (const auto refusal = fileflows::dragMoveRefusal(draggedRows, targetRow, target.isFolder())) {
        feedback->showNotice(*refusal);
        co_return;
    }
    QPointer<FolderNavigation> navigation = m_navigation;
    auto service = m_services.files;
    const QStringList ids = fileflows::idsOf(entries);
    ActionFlow flow;
    flow.texts = fileflows::dragMoveTexts();
    flow.operation = [service, ids, target] { return service->moveFiles(ids, target.id); };
    flow.followUp = [navigation](const ApiResult&) {
        // The rows are listed anew; the selection goes with the old ones.
        if (navigation)
            navigation->reload();
    };
    co_await runAction(*feedback, std::move(flow));
}

} // namespace zelvo

#include "moc_FileActions.cpp"
