#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QStackedWidget;

namespace zelvo {

class RowSelection;
class RowsView;
struct QueryState;

// A fixed-width column of a list page; the name column is the flexible one before them.
struct ListColumn {
    QString title;
    int width = 0;
};

// A centred icon with a line of grey text: what an empty list shows in place of its rows.
QWidget* makeEmptyState(const QString& icon, const QString& text, QWidget* parent);

// The table part of a list page: the 48-px header with the select-all box and the column titles
// (kept above their values whether or not the scrollbar shows), then in the rows' place the
// progress indicator, the error text, the empty state, or the rows with the indicator under them
// while the next page loads. The select-all box ticks and clears every row, and shows whether
// every row is ticked as the ticks and the rows change.
class ListTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 48;

    struct Layout {
        int checkWidth = 0;        // the rows' checkbox cell
        int iconSize = 0;          // the rows' icon, before the name
        QList<ListColumn> columns; // the fixed columns after the name
        int headerGap = 0;         // between the header and the rows
    };

    ListTable(RowsView* view, RowSelection* selection, const Layout& layout, const QString& emptyText,
              QWidget* parent = nullptr);
    ~ListTable() override;

    // Shows what a listing's state calls for: its error, the progress indicator until the first
    // page, the empty state for no rows, else the rows; the indicator under them while a next page
    // loads.
    void showState(const QueryState& state);
    void setEmptyText(const QString& text);
    // The placeholders shown instead of the rows take the keyboard focus the rows had when they
    // replace them (and back), and their key presses go to `keyFilter`: hiding the focused rows
    // would otherwise hand the focus to the page's next control.
    void keepFocusAcrossStates(QObject* keyFilter);
    // The progress indicator, the error text or the empty state.
    bool isPlaceholder(const QObject* object) const;

    QWidget* header() const { return m_header; }
    QCheckBox* selectAllBox() const { return m_selectAll; }
    QWidget* shownState() const;
    QWidget* loadingIndicator() const { return m_loading; }
    QLabel* errorLabel() const { return m_error; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* listState() const { return m_listPage; }
    QWidget* moreIndicator() const { return m_more; }

signals:
    // The ticks or the rows changed; the select-all box shows it already.
    void selectionShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader(const Layout& layout);
    void alignHeader();
    void showSelection();

    RowsView* m_view;
    RowSelection* m_selection;
    QPointer<QAbstractItemModel> m_model;
    bool m_keepFocus = false;
    QWidget* m_header = nullptr;
    QHBoxLayout* m_headerLayout = nullptr;
    QCheckBox* m_selectAll = nullptr;
    QStackedWidget* m_states = nullptr;
    QWidget* m_loading = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_listPage = nullptr;
    QWidget* m_more = nullptr;
};

} // namespace zelvo
