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
    bool operator==(const Item&) const = default;
};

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
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(recordAt(index.row()).id) : QVariant();
    }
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
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.apply(items(QString::fromUtf8(c.before)));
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
    EXPECT_EQ(selection.currentIndex().row(), 2);
    EXPECT_EQ(model.recordAt(selection.currentIndex().row()).id, QStringLiteral("c"));
    EXPECT_TRUE(selection.isRowSelected(2));
    EXPECT_EQ(selection.selectedRows().size(), 1);
}

} // namespace
} // namespace zelvo
