#pragma once

#include "files/ui/RecordListModel.h"
#include "files/ui/RecordListView.h"

#include <QList>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace zelvo {

class ActionFeedback;
class PagedList;
class RowSelection;

// What the share list and the recycle bin have in common with the file browser's look: a
// toolbar row (filled by the page), the 48-px header with the select-all box and the column
// titles (kept above their values whether or not the scrollbar shows), the table with its
// progress, error and empty states, the indicator under the rows while the next page loads,
// paging when the end comes within 200 px, and the keyboard habits (Enter, Delete, Ctrl+A, F5,
// Space). The page supplies the rows of each fetched page and the actions.
class RecordListPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 48;

    ~RecordListPage() override;

    QStringList listingKey() const;
    int refreshCounter() const;
    // The selected rows in the order chosen.
    const QList<int>& selection() const;
    RowSelection* rowSelection() const;

    void selectRow(int row); // a click: keeps a selection that holds the row
    void toggleRow(int row);
    void setAllSelected(bool all);
    // Clears the selection, drops the cached listings of this page and lists page 1 again.
    void refreshListing();

    RecordListView* view() const { return m_view; }
    RecordListModel* model() const { return m_model; }
    PagedList* listing() const { return m_listing; }
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QToolButton* refreshButton() const { return m_refresh; }
    QWidget* headerRow() const { return m_header; }
    QWidget* shownTableState() const;
    QLabel* errorLabel() const { return m_error; }
    QWidget* loadingIndicator() const { return m_loading; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* moreIndicator() const { return m_more; }
    QWidget* listState() const { return m_listPage; }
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
    void updateTableState();
    void updateSelectionState();
    void maybeLoadMore();
    void onKey(RecordListView::Key key);
    void alignHeader();

    PagedList* m_listing;
    ActionFeedback* m_feedback;
    RecordListModel* m_model = nullptr;
    RecordListView* m_view = nullptr;
    QHBoxLayout* m_toolbarRow = nullptr;
    QWidget* m_header = nullptr;
    QHBoxLayout* m_headerLayout = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QToolButton* m_refresh = nullptr;
    QStackedWidget* m_table = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_listPage = nullptr;
    QWidget* m_more = nullptr;
};

// A centred icon with a line of grey text: what an empty list shows in place of its rows.
QWidget* makeEmptyState(const QString& icon, const QString& text, QWidget* parent);

} // namespace zelvo
