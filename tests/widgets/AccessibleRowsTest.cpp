#include "widgets/AccessibleRows.h"

#include "TestSupport.h"

#include <QAccessible>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTest>

#include <gtest/gtest.h>

namespace zelvo {
namespace {

struct NamesPage {
    QStringList names;
    QString accessibleRowText(int row) const { return names.value(row); }
    QStringList accessibleRowActions(int) const { return {QAccessibleActionInterface::pressAction()}; }
    void doAccessibleRowAction(int, const QString&) {}
};

// Two list pages in a stack, as the window's pages are: a screen reader finds the rows of the
// shown one only, and a row scrolled out of view says so.
TEST(AccessibleRowsTest, OnlyTheShownPagesRowsAreOffered)
{
    QAccessible::setActive(true);
    installAccessibility();
    QStackedWidget stack;
    NamesPage firstPage{{"a", "b", "c"}}, secondPage{{"x", "y"}};
    auto* first = new PageRowsView<NamesPage>(&firstPage);
    auto* second = new PageRowsView<NamesPage>(&secondPage);
    QStringListModel firstModel(firstPage.names), secondModel(secondPage.names);
    first->setModel(&firstModel);
    second->setModel(&secondModel);
    stack.addWidget(first);
    stack.addWidget(second);
    stack.resize(300, 200);
    stack.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));

    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(first);
    QAccessibleInterface* hidden = QAccessible::queryAccessibleInterface(second);
    ASSERT_TRUE(shown && hidden);
    EXPECT_EQ(shown->childCount(), 3);
    EXPECT_EQ(hidden->childCount(), 0);
    EXPECT_FALSE(shown->child(0)->state().invisible);
    EXPECT_FALSE(shown->child(0)->state().offscreen);

    stack.setCurrentWidget(second);
    EXPECT_EQ(shown->childCount(), 0);
    EXPECT_EQ(hidden->childCount(), 2);
    EXPECT_EQ(hidden->child(1)->text(QAccessible::Name), QStringLiteral("y"));

    // Rows below the viewport are offered, marked off screen.
    QStringList many;
    for (int i = 0; i < 200; ++i)
        many << QString::number(i);
    secondPage.names = many;
    secondModel.setStringList(many);
    resetAccessibleRows(second);
    EXPECT_FALSE(hidden->child(0)->state().offscreen);
    EXPECT_TRUE(hidden->child(199)->state().offscreen);
}

} // namespace
} // namespace zelvo
