/*
 * Pins down the geometry, scrolling, key handling and painting of a list view whose rows are all
 * 40 px high, so every expected pixel can be worked out by hand. The fixture shows a 300 x 200
 * view on a 100-row string model, and the tests move the scroll bar, press keys or change the
 * model. They then read back rectangles, hit tests, the scroll range or the rows the delegate
 * recorded. Layout may lag behind a model change, so geometry is read only after settle() or by
 * polling.
 */
#include "widgets/RowsView.h"

#include "TestSupport.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QSet>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

constexpr int kRow = 40;

// Rows of 40 px that note which rows they were asked to paint.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, kRow}; }
    // Draws nothing; the record is the only effect. Entries pile up over repaints, so a test must
    // clear them before the paint it wants to measure.
    void paint(QPainter*, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painted.insert(index.row());
        rects.insert(index.row(), option.rect);
    }
    // Mutable because paint() is const.
    mutable QSet<int> painted;
    mutable QHash<int, QRect> rects;
};

QStringList names(int count, int from = 0) {
    QStringList list;
    for (int i = from; i < from + count; ++i)
        list << QStringLiteral("row %1").arg(i);
    return list;
}

class RowsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.setStringList(names(100));
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        // A frame would take pixels from the viewport, and the painting test counts on 200 px of
        // height.
        view.setFrameShape(QFrame::NoFrame);
        view.resize(300, 200);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        settle();
    }

    // The view lays its rows out once the event loop runs.
    void settle() {
        view.doItemsLayout();
        QCoreApplication::processEvents();
    }

    // Rows arrive empty in one insert, then each gets its text as a separate data change. Unlike
    // settle(), this forces no layout, so the view has to notice the new rows itself.
    void append(int count) {
        const int first = model.rowCount();
        model.insertRows(first, count);
        for (int i = 0; i < count; ++i)
            model.setData(model.index(first + i), QStringLiteral("new %1").arg(i));
        QCoreApplication::processEvents();
    }

    int scrollMax() const { return view.verticalScrollBar()->maximum(); }
    int viewportHeight() const { return view.viewport()->height(); }

    // The view takes ownership of neither the model nor the delegate; the fixture holds all three.
    QStringListModel model;
    RowsView view;
    CountingDelegate delegate;
};

TEST_F(RowsViewTest, RowsSitOneBelowTheOtherAcrossTheWholeWidth) {
    const int width = view.viewport()->width();
    EXPECT_EQ(view.visualRect(model.index(0)), QRect(0, 0, width, kRow));
    EXPECT_EQ(view.visualRect(model.index(3)), QRect(0, 3 * kRow, width, kRow));
    view.verticalScrollBar()->setValue(100);
    EXPECT_EQ(view.visualRect(model.index(3)), QRect(0, 3 * kRow - 100, width, kRow));

    struct Probe {
        QPoint at;
        int row; // -1: no row there
    };
    const Probe probes[] = {
        {{5, 0}, 2},           // 100 px scrolled: the top line is inside row 2
        {{5, 19}, 2},          // row 2 ends at 120 - 100 = 20
        {{5, 20}, 3},
        {{width - 1, 20}, 3},
        {{width, 20}, -1},     // right of the rows
        {{-1, 20}, -1},
    };
    for (const Probe& probe : probes) {
        const QModelIndex index = view.indexAt(probe.at);
        EXPECT_EQ(index.isValid() ? index.row() : -1, probe.row) << probe.at.x() << "," << probe.at.y();
    }
    // Below the last row there is none.
    model.setStringList(names(2));
    // Two rows fill 80 px of the viewport, so this layout also drops the earlier scroll offset of
    // 100.
    settle();
    EXPECT_FALSE(view.indexAt(QPoint(5, 2 * kRow + 1)).isValid());
    EXPECT_EQ(view.indexAt(QPoint(5, 2 * kRow - 1)).row(), 1);
}

TEST_F(RowsViewTest, TheScrollRangeFollowsInsertsRemovalsAndResets) {
    EXPECT_EQ(scrollMax(), 100 * kRow - viewportHeight());
    append(50);
    EXPECT_TRUE(test::waitUntil([&] { return scrollMax() == 150 * kRow - viewportHeight(); })) << scrollMax();
    // Leaves 10 of 150 rows: 400 px of content, so a 200 px viewport can scroll by 200.
    model.removeRows(0, 140);
    EXPECT_TRUE(test::waitUntil([&] { return scrollMax() == 10 * kRow - viewportHeight(); })) << scrollMax();
    model.setStringList({});
    // With no rows the maximum must stop at 0, not go negative by the viewport height.
    EXPECT_TRUE(test::waitUntil([&] { return scrollMax() == 0; })) << scrollMax();
    EXPECT_FALSE(view.indexAt(QPoint(5, 5)).isValid());
}

TEST_F(RowsViewTest, AppendingKeepsTheScrollPositionAndTheCurrentRow) {
    view.setCurrentIndex(model.index(42));
    // Set after the current index, since selecting a row may scroll to it. Row 42 starts at 1680,
    // outside the visible 1000 to 1199.
    view.verticalScrollBar()->setValue(1000);
    append(500);
    settle();
    EXPECT_EQ(view.verticalScrollBar()->value(), 1000);
    EXPECT_EQ(view.currentIndex().row(), 42);
    EXPECT_EQ(view.indexAt(QPoint(5, 0)).row(), 1000 / kRow);
}

TEST_F(RowsViewTest, KeysMoveTheCurrentRowAndScrollItIntoView) {
    view.setFocus();
    view.setCurrentIndex(model.index(0));
    const int page = viewportHeight() / kRow;
    struct Step {
        Qt::Key key;
        int row;
    };
    // Each step starts where the last one ended. With 5 rows to a page the current row goes 1, 6,
    // 99, 99, 94, 93, 0; the second Down checks that the last row is a stop.
    const Step steps[] = {
        {Qt::Key_Down, 1}, {Qt::Key_PageDown, 1 + page}, {Qt::Key_End, 99},
        {Qt::Key_Down, 99}, {Qt::Key_PageUp, 99 - page}, {Qt::Key_Up, 98 - page}, {Qt::Key_Home, 0},
    };
    for (const Step& step : steps) {
        QTest::keyClick(&view, step.key);
        EXPECT_EQ(view.currentIndex().row(), step.row) << QKeySequence(step.key).toString().toStdString();
        const QRect rect = view.visualRect(view.currentIndex());
        EXPECT_GE(rect.top(), 0) << QKeySequence(step.key).toString().toStdString();
        // QRect::bottom() is the last pixel inside the rectangle, hence the minus 1.
        EXPECT_LE(rect.bottom(), viewportHeight() - 1) << QKeySequence(step.key).toString().toStdString();
    }
}

TEST_F(RowsViewTest, OnlyTheRowsInSightArePainted) {
    view.verticalScrollBar()->setValue(30 * kRow + 10);
    delegate.painted.clear();
    // repaint() paints before it returns, whereas update() would leave the record empty here.
    view.viewport()->repaint();
    // 200 px from 1210 down: rows 30 (partly) to 35 (partly).
    QSet<int> expected;
    for (int row = 30; row <= 35; ++row)
        expected.insert(row);
    EXPECT_EQ(delegate.painted, expected);
    // Row 30 starts at 1200 - 1210 = -10: the delegate must get the full row rectangle, not one
    // clipped to the viewport.
    EXPECT_EQ(delegate.rects.value(30), view.visualRect(model.index(30)));
}

} // namespace
} // namespace zelvo
