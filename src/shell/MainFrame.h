#pragma once

#include "account/UserInfo.h"

#include <QHash>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace zelvo {

class AccountMenu;
class AccountScope;
class AccountSummary;
class AuthState;
class RailAccountButton;
class NavItem;

// The window's content while a user is signed in: a rail with the account button and the three
// sections, a column with the chosen section's pages and the account summary, and the content
// area with the chosen page. Badges on "传输", "正在上传" and "正在下载" follow TransferCounts.
class MainFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailWidth = 80;
    static constexpr int kPageColumnWidth = 200;
    static constexpr int kMenuWidth = 120;
    static constexpr int kMenuHeight = 200;
    static constexpr int kMenuMargin = 8;

    // The frame shows auth's current user, which must be present, and follows its changes.
    // The frame owns no session: switching account goes through the HomeGate that holds it.
    explicit MainFrame(std::shared_ptr<AuthState> auth, QWidget* parent = nullptr);
    // A frame for a fixed user, without session state (tests, screenshots).
    explicit MainFrame(const UserInfo& user, QWidget* parent = nullptr);
    ~MainFrame() override;

    // The fixed sections and their page titles, in order.
    static QStringList sectionTitles();
    static QStringList pageTitles(int section);

    int selectedSection() const { return m_section; }
    int selectedPage() const { return m_page; }
    // Pressing a section: select it and its first page.
    void selectSection(int section);
    // Pressing a page of the selected section. An index out of range shows "请选择菜单".
    void selectPage(int page);
    // The widget the content area shows now.
    QWidget* currentContent() const;

    // Where the account menu opens for an account button at `button` (window coordinates) in a
    // window of size `window`: right of the button, flipped left near the right edge and
    // 200 pixels up near the bottom edge, never closer than 8 pixels to the top or left.
    static QPoint menuPosition(const QRect& button, const QSize& window);

    void openAccountMenu();
    void closeAccountMenu();
    AccountMenu* accountMenu() const { return m_menu; }

    // The four account-menu actions, as the menu items run them.
    void showProfile();
    void showSettings();
    void askSwitchAccount();
    void askExit();

    // Ends the process with the given code; tests replace it. Default: end at once.
    using ExitHandler = std::function<void(int)>;
    static void setExitHandler(ExitHandler handler);
    static void exitProcess(int code);

    // Parts of the frame, for tests and screenshots.
    RailAccountButton* accountButton() const { return m_accountButton; }
    NavItem* sectionItem(int section) const;
    NavItem* pageItem(int page) const;
    AccountSummary* summary() const { return m_summary; }
    UserInfo user() const { return m_user; }
    // What belongs to the account this frame shows; made with the frame, dropped with it.
    const AccountScope& account() const { return *m_account; }

signals:
    // Raised after "切换账号" was confirmed and the stored session is cleared: the owner replaces
    // every page by the sign-in page, leaving nothing below it.
    void switchAccountRequested();

private:
    void build();
    void setUser(const UserInfo& user);
    void rebuildPageList();
    void showContent();
    void updateBadges();
    QWidget* pageWidget(int section, int page);
    QCoro::Task<void> switchAccount();

    std::shared_ptr<AuthState> m_auth;
    UserInfo m_user;
    std::unique_ptr<AccountScope> m_account;
    int m_section = 0;
    int m_page = 0;

    RailAccountButton* m_accountButton = nullptr;
    QList<NavItem*> m_sectionItems;
    QList<NavItem*> m_pageItems;
    QWidget* m_pageList = nullptr;
    AccountSummary* m_summary = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_noSelection = nullptr;
    QHash<int, QWidget*> m_pages;  // section * 100 + page -> page, built at first use
    AccountMenu* m_menu = nullptr; // cleared when the menu goes away
};

} // namespace zelvo
