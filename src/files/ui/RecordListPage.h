#pragma once

#include "files/ui/RecordListModel.h"
#include "files/ui/RecordListView.h"
#include "widgets/ListTable.h"
#include "widgets/RowSelection.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace zelvo {

class ActionFeedback;
class PagedList;

// What the share list and the recycle bin have in common with the file browser's look: a
// toolbar row (filled by the page), the ListTable (header, rows and their states), paging when
// the end comes within 200 px, and the keyboard habits (Enter, Delete, Ctrl+A, F5, Space). The
// page supplies the rows of each fetched page and the actions.
class RecordListPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = ListTable::kHeaderHeight;

    ~RecordListPage() override;

    QStringList listingKey() const;
    int refreshCounter() const;
    // The selected rows in the order chosen.
    const QList<int>& selection() const { return rowSelection()->rows(); }
    RowSelection* rowSelection() const { return m_view->selection(); }

    void selectRow(int row) { rowSelection()->click(row); } // keeps a selection that holds the row
    void toggleRow(int row) { rowSelection()->toggle(row); }
    void setAllSelected(bool all) { rowSelection()->setAll(all); }
    // Clears the selection, drops the cached listings of this page and lists page 1 again.
    void refreshListing();

    RecordListView* view() const { return m_view; }
    RecordListModel* model() const { return m_model; }
    PagedList* listing() const { return m_listing; }
    ListTable* table() const { return m_table; }
    QCheckBox* selectAllBox() const { return m_table->selectAllBox(); }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* headerRow() const { return m_table->header(); }
    QWidget* shownTableState() const { return m_table->shownState(); }
    QLabel* errorLabel() const { return m_table->errorLabel(); }
    QWidget* loadingIndicator() const { return m_table->loadingIndicator(); }
    QWidget* emptyState() const { return m_table->emptyState(); }
    QWidget* moreIndicator() const { return m_table->moreIndicator(); }
    QWidget* listState() const { return m_table->listState(); }
    ActionFeedback& feedback() const { return *m_feedback; }

protected:
    RecordListPage(PagedList* listing, QList<ListColumn> columns, QList<RowButtonSpec> buttons,
                   const QString& emptyText, ActionFeedback* feedback, QWidget* parent);

    // The page's toolbar row; "刷新" sits at its end.
    QHBoxLayout* toolbar() const { return m_toolbarRow; }
    // Call at the end of the subclass's constructor: starts the listing.
    void start();

    virtual QList<RecordRow> rowsOfPage(int pageIndex) const = 0;
    virtual void rowButtonClicked(int row, int button) = 0;
    virtual void openRow(int /*row*/) {}
    virtual void deleteKey() {}
    virtual void selectionChanged() {}

private:
    void build(const QList<ListColumn>& columns, const QString& emptyText);
    void resetRows();
    void maybeLoadMore();
    void onKey(RecordListView::Key key);

    PagedList* m_listing;
    ActionFeedback* m_feedback;
    RecordListModel* m_model = nullptr;
    RecordListView* m_view = nullptr;
    ListTable* m_table = nullptr;
    QHBoxLayout* m_toolbarRow = nullptr;
    QToolButton* m_refresh = nullptr;
};

} // namespace zelvo
