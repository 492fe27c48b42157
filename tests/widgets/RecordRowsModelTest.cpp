/*
 * Checks how a list model of records turns new lists into row signals. ItemModel makes the model
 * concrete for a small Item and logs removals, insertions, changes and resets as text. The tests
 * write lists as short strings, which items() parses, then compare the log and the resulting
 * records with what is expected. A QAbstractItemModelTester watches the table-driven cases for
 * signals that break the model rules.
 */
#include "widgets/RecordRowsModel.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QStringList>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

struct Item {
    QString id;
    int value = 0;
    // Compares id and value, so two items with the same id but different values are one record
    // whose data changed.
    bool operator==(const Item&) const = default;
};

// Logs each signal as it arrives, so the log also shows their order. Row ranges are inclusive:
// "remove 1-2" is two rows. The parent index is ignored because the list is flat.
class ItemModel : public RecordRowsModel<Item> {
public:
    ItemModel()
    {
        connect(this, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("remove %1-%2").arg(first).arg(last);
        });
        connect(this, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            log << QStringLiteral("insert %1-%2").arg(first).arg(last);
        });
        connect(this, &QAbstractItemModel::dataChanged, [this](const QModelIndex& from, const QModelIndex& to) {
            log << QStringLiteral("change %1-%2").arg(from.row()).arg(to.row());
        });
        connect(this, &QAbstractItemModel::modelReset, [this] { log << QStringLiteral("reset"); });
    }
    void apply(QList<Item> next) { applyRows(std::move(next)); }
    bool update(const Item& item) { return updateRow(item); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(recordAt(index.row()).id) : QVariant();
    }
    // The reverse of items(): id and value run together, records parted by spaces, as in "a1 b1".
    QString shown() const
    {
        QStringList parts;
        for (const Item& item : records())
            parts << item.id + QString::number(item.value);
        return parts.join(u' ');
    }
    QStringList log;

protected:
    QString rowId(const Item& item) const override { return item.id; }
};

// "a1 b1 c1" -> items a, b, c with value 1.
QList<Item> items(const QString& text)
{
    QList<Item> list;
    // The first character is the id and the rest the value, so "c12" gives c with 12. Skipping
    // empty parts makes an empty text an empty list and not one item without an id.
    for (const QString& part : text.split(u' ', Qt::SkipEmptyParts))
        list.append({part.left(1), part.mid(1).toInt()});
    return list;
}

struct Case {
    const char* name;
    const char* before;
    const char* after;
    QStringList signalsSeen;
};

TEST(RecordRowsModelTest, AppliesEachListAsTheSmallestChangesOfRows)
{
    // Expected order: removals from the bottom up, so rows further up keep their numbers, then
    // insertions, then changes numbered as in the final list. From "a1 b1 c1" to "d1 a1 c1",
    // removing row 1 leaves a and c, and inserting at row 0 puts d before them. A changed order of
    // the kept ids, or an id that occurs twice, gives a reset instead.
    const QList<Case> cases = {
        {"nothing changed", "a1 b1 c1", "a1 b1 c1", {}},
        {"one row's data", "a1 b1 c1 d1", "a1 b1 c2 d1", {"change 2-2"}},
        {"two runs of changed rows", "a1 b1 c1 d1 e1", "a2 b2 c1 d2 e1", {"change 0-1", "change 3-3"}},
        {"append", "a1 b1", "a1 b1 c1", {"insert 2-2"}},
        {"prepend two", "c1", "a1 b1 c1", {"insert 0-1"}},
        {"insert in the middle and change after it", "a1 c1", "a1 b1 c2", {"insert 1-1", "change 2-2"}},
        {"remove a run and a single row", "a1 b1 c1 d1 e1", "a1 d1", {"remove 4-4", "remove 1-2"}},
        {"remove and insert at once", "a1 b1 c1", "d1 a1 c1", {"remove 1-1", "insert 0-0"}},
        {"everything replaced", "a1 b1", "c1 d1", {"remove 0-1", "insert 0-1"}},
        {"to empty", "a1 b1", "", {"remove 0-1"}},
        {"from empty", "", "a1", {"insert 0-0"}},
        {"a reorder resets", "a1 b1 c1", "c1 a1 b1", {"reset"}},
        {"a duplicate id resets", "a1", "a1 a2", {"reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemModel model;
        // Attached before the first list is applied, so both steps are watched; Fatal ends the run
        // at the first broken rule.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(items(QString::fromUtf8(c.before)));
        // Drops the signals from loading the first list, leaving those of the step under test.
        model.log.clear();
        model.apply(items(QString::fromUtf8(c.after)));
        EXPECT_EQ(model.log, c.signalsSeen);
        const auto expected = items(QString::fromUtf8(c.after));
        EXPECT_EQ(model.records(), expected);
    }
}

TEST(RecordRowsModelTest, TheSelectedAndCurrentRowFollowTheirRecordAcrossAddsAndRemovals)
{
    ItemModel model;
    model.apply(items(QStringLiteral("a1 b1 c1 d1")));
    QItemSelectionModel selection(&model);
    selection.setCurrentIndex(model.index(2), QItemSelectionModel::ClearAndSelect);

    model.apply(items(QStringLiteral("x1 a1 c2 d1"))); // one added before, one removed before, c changed
    ASSERT_TRUE(selection.currentIndex().isValid());
    // Removing b moves c from row 2 to row 1, and inserting x at the top moves it back to 2. The
    // number alone would match even if nothing had been followed, so the record's id is checked as
    // well.
    EXPECT_EQ(selection.currentIndex().row(), 2);
    EXPECT_EQ(model.recordAt(selection.currentIndex().row()).id, QStringLiteral("c"));
    EXPECT_TRUE(selection.isRowSelected(2));
    EXPECT_EQ(selection.selectedRows().size(), 1);
}

// A paged listing: a new listing replaces the rows at once, and each fetched page is one
// insertion at the end, never a reset; a change by id finds rows from any of those steps.
TEST(RecordRowsModelTest, SetsAndAppendsPagesAndUpdatesRowsById)
{
    struct Step {
        enum Kind { Set, Append, Apply, Update } kind;
        const char* rows;
    };
    struct PagedCase {
        const char* name;
        QList<Step> steps;
        QStringList signalsSeen; // of the last step
        const char* shown;
        bool updated = true; // what the last step's update answers
    };
    // Several cases update a row, change the list, then update again, to catch a row number
    // remembered from before. In "update a row of a new listing", b is at row 1 for the first
    // update and at row 0 after the new listing, so the second must report "change 0-0". Updating
    // to equal data succeeds without a signal; an unknown id answers false.
    const QList<PagedCase> cases = {
        {"a new listing resets", {{Step::Set, "a1 b1"}, {Step::Set, "c1"}}, {"reset"}, "c1"},
        {"a new listing resets even with the same ids", {{Step::Set, "a1"}, {Step::Set, "a2"}}, {"reset"}, "a2"},
        {"an empty listing", {{Step::Set, "a1"}, {Step::Set, ""}}, {"reset"}, ""},
        {"a page is inserted at the end", {{Step::Set, "a1 b1"}, {Step::Append, "c1 d1"}}, {"insert 2-3"}, "a1 b1 c1 d1"},
        {"the first page into an empty list", {{Step::Append, "a1"}}, {"insert 0-0"}, "a1"},
        {"an empty page does nothing", {{Step::Set, "a1"}, {Step::Append, ""}}, {}, "a1"},
        {"update a row of an appended page",
         {{Step::Set, "a1 b1"}, {Step::Update, "a1"}, {Step::Append, "c1"}, {Step::Update, "c5"}},
         {"change 2-2"},
         "a1 b1 c5"},
        {"update a row of a new listing",
         {{Step::Set, "a1 b1"}, {Step::Update, "b1"}, {Step::Set, "b1 a1"}, {Step::Update, "b7"}},
         {"change 0-0"},
         "b7 a1"},
        {"update a row of an applied list",
         {{Step::Set, "a1 b1"}, {Step::Update, "b1"}, {Step::Apply, "x1 b1"}, {Step::Update, "b2"}},
         {"change 1-1"},
         "x1 b2"},
        {"an unchanged row is not repainted", {{Step::Set, "a1 b1"}, {Step::Update, "b1"}}, {}, "a1 b1"},
        {"no row with that id", {{Step::Set, "a1"}, {Step::Append, "b1"}, {Step::Update, "c1"}}, {}, "a1 b1", false},
    };
    for (const PagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Stays true when a case has no update step, which matches the default in PagedCase.
        bool updated = true;
        for (const Step& step : c.steps) {
            // Cleared before each step, so only the signals of the last one remain to compare.
            model.log.clear();
            const QList<Item> rows = items(QString::fromUtf8(step.rows));
            switch (step.kind) {
            case Step::Set: model.setRows(rows); break;
            case Step::Append: model.appendRows(rows); break;
            case Step::Apply: model.apply(rows); break;
            // Takes the first parsed item, so the text of an update step must name at least one.
            case Step::Update: updated = model.update(rows.first()); break;
            }
        }
        EXPECT_EQ(model.log, c.signalsSeen);
        EXPECT_EQ(model.shown(), QString::fromUtf8(c.shown));
        EXPECT_EQ(updated, c.updated);
    }
}

TEST(RecordRowsModelTest, RecordsAtKeepsTheOrderGivenAndSkipsRowsOutOfRange)
{
    ItemModel model;
    model.setRows(items(QStringLiteral("a1 b2 c3")));
    // With three rows, -1 and 3 are out of range and skipped. Row 2 is asked for twice and comes
    // back twice, giving c3, a1, c3.
    const QList<Item> picked = model.recordsAt({2, -1, 0, 3, 2});
    EXPECT_EQ(picked, items(QStringLiteral("c3 a1 c3")));
}

} // namespace
} // namespace zelvo
