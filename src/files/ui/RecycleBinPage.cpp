/*
 * Lists deleted entries and restores or purges them, for the selection or for one row. The toolbar
 * buttons, the row buttons and deleteKey() end in confirmAndRun(), which turns row numbers into
 * ids, asks, calls the service and refreshes the listing. The records come from a PagedList built
 * before the page itself; rowsOfPage() turns them into table rows.
 */
#include "files/ui/RecycleBinPage.h"

#include "files/ActionFlow.h"
#include "files/FileListing.h"
#include "files/FileService.h"
#include "files/PagedList.h"
#include "files/ui/ListStyle.h"
#include "widgets/Icons.h"
#include "widgets/OverlayLayer.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

namespace zelvo {

namespace {

// A free function, because its result is an argument of the base constructor, when no member of
// the page exists yet. The fetcher gets its own copy of the FileService pointer and so does not
// depend on the page.
PagedList* recycleListing(const RecycleBinPage::Services& services) {
    auto files = services.files;
    return new PagedList(recyclePrefix().first(), services.cache,
                         [files](std::function<void(const QString&)> refused) {
                             return recyclePageFetcher(files, std::move(refused));
                         });
}

} // namespace

// The base reads `services` before m_services moves it away, as bases are initialised first. The
// row buttons must stay in the order of RowButton: "恢复" is 0, "彻底删除" is 1.
RecycleBinPage::RecycleBinPage(Services services, QWidget* parent)
    : RecordListPage(recycleListing(services),
                     {{QStringLiteral("大小"), 150}, {QStringLiteral("删除时间"), 150}},
                     {{QStringLiteral("back"), QStringLiteral("恢复")},
                      {QStringLiteral("trash"), QStringLiteral("彻底删除")}},
                     QStringLiteral("回收站为空"), services.feedback, parent),
      m_services(std::move(services)) {
    setAccessibleName(QStringLiteral("回收站"));
    view()->setAccessibleName(QStringLiteral("回收站列表"));
    // There is nothing to open in the bin.
    view()->setOpenable(false);
    view()->setThumbnails(m_services.thumbnails);
    const QColor ink(0x42, 0x42, 0x42);
    m_restore =
        liststyle::secondaryButton(icons::icon(QStringLiteral("back"), ink), QStringLiteral("恢复"), this);
    m_purge =
        liststyle::secondaryButton(icons::icon(QStringLiteral("trash"), ink), QStringLiteral("删除"), this);
    toolbar()->insertWidget(0, m_restore);
    toolbar()->insertWidget(1, m_purge);
    connect(m_restore, &QPushButton::clicked, this, [this] { restoreRows(selection()); });
    connect(m_purge, &QPushButton::clicked, this, [this] { purgeRows(selection()); });
    // Sets the initial disabled state, so both buttons must exist by now. start() is left to this
    // body because virtual calls made in the base constructor would not reach the overrides here.
    selectionChanged();
    start();
}

QList<FileEntry> RecycleBinPage::shownEntries() const {
    return listing()->rows<FileEntry>();
}

// Cells go by position: sizeText falls under "大小" and createdText under "删除时间", as the constructor
// orders the columns.
QList<RecordRow> RecycleBinPage::rowsOfPage(int pageIndex) const {
    QList<RecordRow> rows;
    for (const FileEntry& entry : listing()->pageRows<FileEntry>(pageIndex)) {
        rows.append({entry.id, entry.name, typeIconForEntry(entry), {entry.sizeText, entry.createdText},
                     entry.thumbnail.value_or(QString())});
    }
    return rows;
}

void RecycleBinPage::selectionChanged() {
    m_restore->setEnabled(!selection().isEmpty());
    m_purge->setEnabled(!selection().isEmpty());
}

// Every index other than Restore purges, so a third row button would need its own branch.
void RecycleBinPage::rowButtonClicked(int row, int button) {
    // A row button acts on its own row alone, whatever else is selected.
    if (button == Restore)
        restoreRows({row});
    else
        purgeRows({row});
}

void RecycleBinPage::deleteKey() {
    purgeRows(selection());
}

void RecycleBinPage::restoreRows(const QList<int>& rows) {
    confirmAndRun(rows, QStringLiteral("确定要恢复选中的 %1 个项目吗？"),
                  {QStringLiteral("恢复中..."), QStringLiteral("恢复成功"), QStringLiteral("恢复失败: ")},
                  &FileService::recycleRecycleBinByIds);
}

void RecycleBinPage::purgeRows(const QList<int>& rows) {
    confirmAndRun(rows, QStringLiteral("确定要彻底删除选中的 %1 个项目吗？此操作不可恢复。"),
                  {QStringLiteral("删除中..."), QStringLiteral("删除成功"), QStringLiteral("删除失败: ")},
                  &FileService::deleteRecycleBinByIds);
}

// Restore and purge: the rows' ids, a question naming how many, then the call under the overlay
// and a fresh listing.
void RecycleBinPage::confirmAndRun(const QList<int>& rows, const QString& question, ActionTexts texts,
                                   QCoro::Task<ApiResult> (FileService::*call)(QStringList)) {
    QStringList ids;
    // Rows outside the model are dropped before counting: {0, 3, 12} with 10 rows asks about 2
    // entries.
    for (int row : rows)
        if (row >= 0 && row < model()->rowCount())
            ids.append(model()->row(row).id);
    if (ids.isEmpty())
        return;
    QPointer<RecycleBinPage> self(this);
    auto files = m_services.files;
    // The ids are fixed before the question appears, so a selection changed meanwhile does not
    // alter what gets restored or purged.
    OverlayLayer::confirm(question.arg(ids.size()), [self, files, ids, texts, call] {
        if (!self)
            return;
        ActionFlow flow;
        flow.texts = texts;
        // shared_ptr has no ->* operator, hence get(); the captured copy keeps the service alive
        // as long as the operation exists.
        flow.operation = [files, ids, call] { return (files.get()->*call)(ids); };
        flow.followUp = [self](const ApiResult&) {
            if (self)
                self->refreshListing();
        };
        runAction(self->feedback(), std::move(flow));
    });
}

} // namespace zelvo

#include "moc_RecycleBinPage.cpp"
