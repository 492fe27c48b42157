/*
 * Checks how a FolderTrail turns moves through folders and searches into crumbs, a current folder
 * id and a keyword, with no server or widget involved. A table of walks, each on a new trail,
 * compares the end state; two further tests cover which crumbs can be clicked and which moves
 * report that nothing changed. The stored steps leave out both the root and the current place, so
 * crumb i stands for step i - 1.
 */
#include "files/FolderTrail.h"

#include <gtest/gtest.h>

#include <functional>

namespace zelvo {
namespace {

// Joins the crumbs into one line, so a case can state the whole trail as a single string.
QString crumbText(const FolderTrail& trail) {
    QStringList texts;
    for (const FolderTrail::Crumb& crumb : trail.crumbs())
        texts.append(crumb.text);
    return texts.join(QStringLiteral(" > "));
}

// Walks of the folder tree and where each one ends: the crumbs shown, the folder and keyword.
TEST(FolderTrailTest, WalksEndWhereTheCrumbsSay) {
    struct Case {
        const char* what;
        std::function<void(FolderTrail&)> walk;
        QString crumbs;
        QString folderId;
        QString keyword;
        // Number of steps left behind, without the root or the current place: entering 文档 gives 0,
        // and entering 内层 from there gives 1.
        int steps;
    };
    const QList<Case> cases{
        {"start", [](FolderTrail&) {}, "全部文件", "-1", "", 0},
        {"one level: the root is no step", [](FolderTrail& t) { t.enter("1", "文档"); }, "全部文件 > 文档",
         "1", "", 0},
        {"two levels",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.enter("2", "内层");
         },
         "全部文件 > 文档 > 内层", "2", "", 1},
        {"back to a step drops it and the rest",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.enter("2", "内层");
             t.enter("3", "最深");
             // The steps are 文档 and 内层 here, with 最深 as the current folder. Going back to step 0
             // makes 文档 current and leaves no steps.
             t.goBackTo(0);
         },
         "全部文件 > 文档", "1", "", 0},
        {"a search keeps its folder",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             // The folder's crumb gives way to the search crumb, yet folderId stays "1", so a
             // blank search can bring the folder back.
             t.search("  报告 ");
         },
         "全部文件 > 搜索：报告", "1", "报告", 0},
        {"an empty search shows the folder again",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.search("报告");
             t.search("   ");
         },
         "全部文件 > 文档", "1", "", 0},
        {"a folder opened from results goes back to them",
         [](FolderTrail& t) {
             t.search("内");
             t.enter("2", "内层");
         },
         "全部文件 > 搜索结果 > 内层", "2", "", 1},
        {"the results step shows the search again, at the root",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.search("内");
             t.enter("2", "内层");
             // Entering 内层 from the results stored the search as step 0, not 文档. Returning to it
             // restores the keyword with the root as folder.
             t.goBackTo(0);
         },
         "全部文件 > 搜索：内", "-1", "内", 0},
        {"a folder step ends a search started below it",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.enter("2", "内层");
             t.search("x");
             // Step 0 is 文档, a plain folder, so going back to it also clears the keyword.
             t.goBackTo(0);
         },
         "全部文件 > 文档", "1", "", 0},
        {"up from the first level is the root",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.goUp();
         },
         "全部文件", "-1", "", 0},
        {"up from a search at the root ends it",
         [](FolderTrail& t) {
             t.search("a");
             t.goUp();
         },
         "全部文件", "-1", "", 0},
        {"crumb i is step i - 1",
         [](FolderTrail& t) {
             t.enter("1", "文档");
             t.enter("2", "内层");
             t.enter("3", "最深");
             // Crumb 2 is step 1, 内层; 最深 is dropped and 文档 remains as the one step.
             t.clickCrumb(2);
         },
         "全部文件 > 文档 > 内层", "2", "", 1},
        {"a folder named like the root is shown as any other",
         [](FolderTrail& t) {
             // The root is not recognised by its name, so this folder gets a crumb and a step of
             // its own.
             t.enter("1", "全部文件");
             t.enter("2", "B");
         },
         "全部文件 > 全部文件 > B", "2", "", 1},
    };
    for (const Case& c : cases) {
        FolderTrail trail;
        c.walk(trail);
        EXPECT_EQ(crumbText(trail), c.crumbs) << c.what;
        EXPECT_EQ(trail.folderId(), c.folderId) << c.what;
        EXPECT_EQ(trail.keyword(), c.keyword) << c.what;
        EXPECT_EQ(trail.steps().size(), c.steps) << c.what;
    }
}

// Only the root crumb of a trail at the root is plain; steps are links; the last crumb is text.
TEST(FolderTrailTest, CrumbsAreLinksExceptTheLast) {
    FolderTrail trail;
    ASSERT_EQ(trail.crumbs().size(), 1);
    // At the root the lone crumb can be clicked, to list again, but is not styled as a link; it
    // becomes one as soon as a folder is entered.
    EXPECT_TRUE(trail.crumbs()[0].clickable);
    EXPECT_FALSE(trail.crumbs()[0].link);
    trail.enter("1", "文档");
    trail.enter("2", "内层");
    const QList<FolderTrail::Crumb> crumbs = trail.crumbs();
    ASSERT_EQ(crumbs.size(), 3);
    EXPECT_TRUE(crumbs[0].link);
    EXPECT_TRUE(crumbs[1].clickable && crumbs[1].link);
    EXPECT_FALSE(crumbs[2].clickable || crumbs[2].link);
}

TEST(FolderTrailTest, MovesThatDoNothingSaySo) {
    FolderTrail trail;
    EXPECT_FALSE(trail.goUp());
    EXPECT_FALSE(trail.goBackTo(0));
    EXPECT_FALSE(trail.clickCrumb(1));
    EXPECT_FALSE(trail.search("  "));
    EXPECT_TRUE(trail.search("a"));
    // Trimmed, " a" equals the current keyword, so the search is no move.
    EXPECT_FALSE(trail.search(" a"));
    EXPECT_TRUE(trail.clickCrumb(0)); // the root crumb always lists again
    EXPECT_TRUE(trail.isAtRoot());
    trail.enter("1", "文档");
    // Entering a first-level folder stores no step, so index 1 is out of range just as -1 is, and
    // the trail stays where it was.
    EXPECT_FALSE(trail.goBackTo(-1));
    EXPECT_FALSE(trail.goBackTo(1));
    EXPECT_EQ(trail.folderId(), QStringLiteral("1"));
}

} // namespace
} // namespace zelvo
