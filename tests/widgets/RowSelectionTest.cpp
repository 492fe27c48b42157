#include "widgets/RowSelection.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStringListModel>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

// A list of rows "r0".."r(n-1)" with a selection model, as a view would hold them.
class RowSelectionTest : public ::testing::Test {
protected:
    void fill(int n) {
        QStringList rows;
        for (int i = 0; i < n; ++i)
            rows.append(QStringLiteral("r%1").arg(i));
        model.setStringList(rows);
    }

    QList<int> selectedInModel() const {
        QList<int> rows;
        for (const QModelIndex& index : selectionModel.selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    QStringListModel model{QStringList{"r0", "r1", "r2", "r3", "r4"}};
    QItemSelectionModel selectionModel{&model};
    RowSelection selection{&selectionModel};
};

// The rows come back in the order chosen, while the selection model holds the same set.
TEST_F(RowSelectionTest, KeepsTheOrderChosenInTheSelectionModel) {
    struct Case {
        const char* what;
        std::function<void(RowSelection&)> act;
        QList<int> order;
    };
    const QList<Case> cases{
        {"set",
         [](RowSelection& s) {
             s.setRows({3, 0, 4});
         },
         {3, 0, 4}},
        {"bad rows and repeats skipped",
         [](RowSelection& s) {
             s.setRows({2, -1, 9, 2, 1});
         },
         {2, 1}},
        {"toggle on appends",
         [](RowSelection& s) {
             s.setRows({4});
             s.toggle(1);
             s.toggle(3);
         },
         {4, 1, 3}},
        {"toggle off keeps the rest",
         [](RowSelection& s) {
             s.setRows({4, 1, 3});
             s.toggle(1);
         },
         {4, 3}},
        {"toggle out of range",
         [](RowSelection& s) {
             s.setRows({0});
             s.toggle(5);
         },
         {0}},
        {"select all is top to bottom",
         [](RowSelection& s) {
             s.setRows({3});
             s.selectAll();
         },
         {0, 1, 2, 3, 4}},
        {"same rows, new order",
         [](RowSelection& s) {
             s.setRows({1, 2});
             s.setRows({2, 1});
         },
         {2, 1}},
        {"clear",
         [](RowSelection& s) {
             s.selectAll();
             s.clear();
         },
         {}},
        {"set all",
         [](RowSelection& s) {
             s.setRows({2});
             s.setAll(true);
         },
         {0, 1, 2, 3, 4}},
        {"set none",
         [](RowSelection& s) {
             s.setRows({2, 0});
             s.setAll(false);
         },
         {}},
        {"a click selects the row alone",
         [](RowSelection& s) {
             s.setRows({3, 0});
             s.click(1);
         },
         {1}},
        {"a click on a selected row keeps the selection",
         [](RowSelection& s) {
             s.setRows({3, 0, 4});
             s.click(0);
         },
         {3, 0, 4}},
        {"a click out of range changes nothing",
         [](RowSelection& s) {
             s.setRows({3});
             s.click(5);
             s.click(-1);
         },
         {3}},
    };
    for (const Case& c : cases) {
        selection.clear();
        c.act(selection);
        EXPECT_EQ(selection.rows(), c.order) << c.what;
        QList<int> sorted = c.order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(selectedInModel(), sorted) << c.what;
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(selection.contains(row), c.order.contains(row)) << c.what << " row " << row;
    }
}

// Enter opens the current row, unless rows are selected and the current row is not one of them.
TEST_F(RowSelectionTest, RowToOpenIsTheCurrentRowOrElseTheFirstChosen) {
    struct Case {
        const char* what;
        QList<int> selected;
        int current;
        int opened;
    };
    const QList<Case> cases{
        {"nothing selected, no current row", {}, -1, -1},
        {"nothing selected", {}, 2, 2},
        {"the current row is selected", {4, 2}, 2, 2},
        {"the current row is not selected", {4, 1}, 2, 4},
        {"selected rows, no current row", {3, 0}, -1, 3},
    };
    for (const Case& c : cases) {
        selection.setRows(c.selected);
        EXPECT_EQ(selection.rowToOpen(c.current), c.opened) << c.what;
    }
}

TEST_F(RowSelectionTest, ReportsEachChangeOnce) {
    QSignalSpy changed(&selection, &RowSelection::changed);
    selection.setRows({1, 2});
    EXPECT_EQ(changed.count(), 1);
    selection.setRows({1, 2}); // nothing changes
    EXPECT_EQ(changed.count(), 1);
    selection.setRows({2, 1}); // only the order
    EXPECT_EQ(changed.count(), 2);
    selection.clear();
    EXPECT_EQ(changed.count(), 3);
}

// Whatever changes the selection model directly (a view's gesture) is followed, new rows last.
TEST_F(RowSelectionTest, FollowsChangesMadeOnTheSelectionModel) {
    selection.setRows({3});
    selectionModel.select(model.index(1), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selectionModel.select(model.index(0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(selection.rows(), (QList<int>{3, 1, 0}));
    selectionModel.select(model.index(3), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    EXPECT_EQ(selection.rows(), (QList<int>{1, 0}));
}

// The rows keep pointing at the same items while the model grows, shrinks or is replaced.
TEST_F(RowSelectionTest, FollowsTheModelsRows) {
    selection.setRows({3, 1});
    model.insertRows(2, 2); // before row 3, after row 1
    EXPECT_EQ(selection.rows(), (QList<int>{5, 1}));
    EXPECT_EQ(selectedInModel(), (QList<int>{1, 5}));

    QSignalSpy changed(&selection, &RowSelection::changed);
    model.removeRows(0, 2); // takes row 1 away
    EXPECT_EQ(selection.rows(), (QList<int>{3}));
    EXPECT_EQ(selectedInModel(), (QList<int>{3}));
    EXPECT_GE(changed.count(), 1);

    // A reset clears the selection model without a signal of its own; the order follows.
    changed.clear();
    fill(4);
    EXPECT_TRUE(selection.isEmpty());
    EXPECT_TRUE(selectedInModel().isEmpty());
    EXPECT_EQ(changed.count(), 1);
}

// "Every row is selected" is about the rows there are now: rows that arrive unselected end it.
TEST_F(RowSelectionTest, CoversAllRowsOnlyWhileNoRowIsLeftOut) {
    EXPECT_FALSE(selection.coversAllRows()); // nothing selected
    selection.selectAll();
    EXPECT_TRUE(selection.coversAllRows());
    model.insertRows(model.rowCount(), 3);
    EXPECT_FALSE(selection.coversAllRows());
    EXPECT_EQ(selection.rows(), (QList<int>{0, 1, 2, 3, 4}));
    selection.selectAll();
    EXPECT_TRUE(selection.coversAllRows());
    fill(0);
    EXPECT_FALSE(selection.coversAllRows()); // no rows at all
}

// Ten thousand rows select as one range.
TEST_F(RowSelectionTest, SelectAllOfManyRowsIsOneRange) {
    fill(10000);
    selection.selectAll();
    EXPECT_EQ(selection.count(), 10000);
    EXPECT_EQ(selectionModel.selection().size(), 1);
    selection.toggle(5000);
    EXPECT_EQ(selection.count(), 9999);
    EXPECT_FALSE(selection.contains(5000));
    EXPECT_EQ(selection.rows().last(), 9999);
}

} // namespace
} // namespace zelvo
