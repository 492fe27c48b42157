/*
 * Checks a table widget around a list view: which part it shows for a query state, how the
 * select-all box tracks the ticks, and where keyboard focus goes when the rows give way to a
 * placeholder. stateOf builds the states, and the fixture puts a three-row table in a shown
 * window. The tests feed the table through showState, or change the model and selection under it,
 * then read the widgets back.
 */
#include "widgets/ListTable.h"

#include "base/QueryCache.h"
#include "widgets/RowSelection.h"
#include "widgets/RowsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace zelvo {
namespace {

// Pages are numbered from 1 and the total is summed over them: {2, 1} gives pages 1 and 2 with
// three items. {} means no page has arrived, while {0} is one page that came back empty.
QueryState stateOf(QueryStatus status, const QList<int>& pageSizes, bool fetchingNext = false,
                   const QString& error = {}) {
    QueryState state;
    state.status = status;
    state.isFetchingNextPage = fetchingNext;
    state.errorText = error;
    for (int size : pageSizes) {
        QueryPage page;
        page.number = int(state.pages.size()) + 1;
        page.itemCount = size;
        state.pages.append(page);
        state.itemCount += size;
    }
    return state;
}

// A table over three rows, shown in a window of its own.
class ListTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = new RowsView;
        view->setModel(&model);
        // The model has to be set first: setModel gives the view a new selection model, and that
        // is the one the ticks must be kept in.
        selection = new RowSelection(view->selectionModel(), view);
        table = new ListTable(view, selection, {50, 24, {{QStringLiteral("大小"), 100}}, 8},
                              QStringLiteral("暂无内容"), &window);
        table->resize(500, 400);
        window.resize(500, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Declared before the window so that it is destroyed after it: the window deletes the table
    // while the model still exists.
    QStringListModel model{QStringList{"a", "b", "c"}};
    QWidget window;
    RowsView* view = nullptr;
    RowSelection* selection = nullptr;
    ListTable* table = nullptr;
};

TEST_F(ListTableTest, ShowsWhatTheListingStateCallsFor) {
    using Part = std::function<QWidget*(const ListTable&)>;
    const Part loading = &ListTable::loadingIndicator;
    const Part error = [](const ListTable& t) { return t.errorLabel(); };
    const Part empty = &ListTable::emptyState;
    const Part rows = &ListTable::listState;
    struct Case {
        const char* what;
        QueryState state;
        Part shown;
        bool moreShown;
    };
    // An error wins over pages already fetched, and a successful page with zero items counts as
    // empty.
    const QList<Case> cases{
        {"before the first page", stateOf(QueryStatus::Pending, {}), loading, false},
        {"a failure", stateOf(QueryStatus::Error, {}, false, QStringLiteral("超时")), error, false},
        {"a failure with pages shown", stateOf(QueryStatus::Error, {3}, false, QStringLiteral("超时")), error,
         false},
        {"no rows", stateOf(QueryStatus::Success, {0}), empty, false},
        {"rows", stateOf(QueryStatus::Success, {3}), rows, false},
        {"rows while the next page loads", stateOf(QueryStatus::Success, {2, 1}, true), rows, true},
    };
    // One table runs through the cases in turn, so each case also tests leaving the state before
    // it.
    for (const Case& c : cases) {
        table->showState(c.state);
        EXPECT_EQ(table->shownState(), c.shown(*table)) << c.what;
        // isVisibleTo leaves the window's own visibility out and asks only about the indicator
        // inside the table.
        EXPECT_EQ(table->moreIndicator()->isVisibleTo(table), c.moreShown) << c.what;
    }
    table->showState(stateOf(QueryStatus::Error, {}, false, QStringLiteral("超时")));
    EXPECT_EQ(table->errorLabel()->text(), QStringLiteral("Error: 超时"));
    EXPECT_EQ(table->errorLabel()->accessibleName(), QStringLiteral("Error: 超时"));

    table->setEmptyText(QStringLiteral("没有找到相关文件"));
    EXPECT_EQ(table->emptyState()->findChild<QLabel*>(QStringLiteral("emptyText"))->text(),
              QStringLiteral("没有找到相关文件"));
    EXPECT_EQ(table->emptyState()->accessibleName(), QStringLiteral("没有找到相关文件"));
}

// The box is ticked exactly while every row there is now is ticked, and ticks or clears them all.
TEST_F(ListTableTest, TheSelectAllBoxFollowsTheTicksAndTheRows) {
    QCheckBox* box = table->selectAllBox();
    QSignalSpy shown(table, &ListTable::selectionShown);

    box->click();
    EXPECT_EQ(selection->rows(), (QList<int>{0, 1, 2}));
    EXPECT_TRUE(box->isChecked());

    model.insertRows(3, 1); // a page arrives with a row not ticked
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(selection->count(), 3);

    // Row 3 was the only one missing, so ticking it makes four of four.
    selection->toggle(3);
    EXPECT_TRUE(box->isChecked());

    model.removeRows(0, 1);
    EXPECT_TRUE(box->isChecked()) << "the rows left are all ticked";

    box->click();
    EXPECT_TRUE(selection->isEmpty());
    EXPECT_FALSE(box->isChecked());

    selection->setAll(true);
    model.setStringList({"x"}); // a new listing clears the ticks
    EXPECT_FALSE(box->isChecked());
    // Seven steps above change the ticks or the rows. The count is a lower bound, so a step may
    // signal more than once.
    EXPECT_GE(shown.count(), 6);
}

// Notes the keys pressed on the objects it filters.
class KeyLog : public QObject {
public:
    QList<int> keys;

protected:
    // Only listens: the base class answers false, so the key still reaches the widget it was sent
    // to.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent*>(event)->key());
        return QObject::eventFilter(watched, event);
    }
};

// Where asked, a placeholder that replaces the focused rows takes their focus and its keys go to
// the page; the rows take the focus back when they return.
TEST_F(ListTableTest, KeepsTheFocusOnTheRowsAreaWhenAsked) {
    EXPECT_EQ(table->loadingIndicator()->focusPolicy(), Qt::NoFocus) << "not asked yet";
    KeyLog log;
    table->keepFocusAcrossStates(&log);
    for (QWidget* placeholder :
         {table->loadingIndicator(), static_cast<QWidget*>(table->errorLabel()), table->emptyState()}) {
        EXPECT_EQ(placeholder->focusPolicy(), Qt::StrongFocus);
        EXPECT_TRUE(table->isPlaceholder(placeholder));
    }
    EXPECT_FALSE(table->isPlaceholder(view));
    EXPECT_FALSE(table->isPlaceholder(table->listState()));

    window.activateWindow();
    // The rows must be showing before they can take the focus. The window becomes active
    // asynchronously, hence the wait below.
    table->showState(stateOf(QueryStatus::Success, {3}));
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == view; }));

    table->showState(stateOf(QueryStatus::Pending, {}));
    EXPECT_EQ(QApplication::focusWidget(), table->loadingIndicator());
    QTest::keyClick(table->loadingIndicator(), Qt::Key_Backspace);
    EXPECT_EQ(log.keys, QList<int>{Qt::Key_Backspace});

    // The focus passes from one placeholder to the next, and the view still gets it back after two
    // of them.
    table->showState(stateOf(QueryStatus::Error, {}, false, QStringLiteral("x")));
    EXPECT_EQ(QApplication::focusWidget(), table->errorLabel());
    table->showState(stateOf(QueryStatus::Success, {3}));
    EXPECT_EQ(QApplication::focusWidget(), view);
}

} // namespace
} // namespace zelvo
