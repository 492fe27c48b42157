/*
 * Builds the row of file command buttons with a search box at its right end, and turns each click
 * into a signal; it runs no file operation itself. One table of actions supplies the selection
 * group's buttons, their order and the titles they are later looked up by. The owner feeds state
 * back in: the selection count decides which of those buttons show, and the keyword is written
 * into the search box. Uploading takes an extra step, a popup menu built anew at each opening,
 * whose items emit the upload signals.
 */
#include "files/ui/FilesToolbar.h"

#include "files/FileFlows.h"
#include "files/ui/ListStyle.h"
#include "widgets/AccessibleRows.h"
#include "widgets/Icons.h"
#include "widgets/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvo {

namespace {

struct ActionLook {
    FilesToolbar::Action action;
    // UTF-8 text that is both the button's label and the key actionButton() searches by, so titles
    // must stay distinct.
    const char* title;
    const char* icon;
};

// Row order here is the button order on screen and the order of actionTitles().
constexpr ActionLook kActions[] = {
    {FilesToolbar::Action::Download, "下载", "download"},
    {FilesToolbar::Action::Share, "分享", "share"},
    {FilesToolbar::Action::Rename, "重命名", "edit"},
    {FilesToolbar::Action::Copy, "复制", "copy"},
    {FilesToolbar::Action::Move, "移动", "move"},
    {FilesToolbar::Action::CopyLink, "复制直链", "link"},
    {FilesToolbar::Action::Delete, "删除", "trash"},
};

} // namespace

// Linear search of the table; an action without a row there yields an empty string.
QString FilesToolbar::titleOf(Action action) {
    for (const ActionLook& look : kActions)
        if (look.action == action)
            return QString::fromUtf8(look.title);
    return {};
}

FilesToolbar::FilesToolbar(QWidget* parent) : QWidget(parent) {
    icons::ensureAssets();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_upload = liststyle::primaryButton(icons::icon(QStringLiteral("upload"), Qt::white),
                                        QStringLiteral("上传"), this);
    m_upload->setObjectName(QStringLiteral("primaryButton"));
    // This click emits nothing to the owner: it opens the menu, and the chosen item emits the
    // signal.
    connect(m_upload, &QPushButton::clicked, this, &FilesToolbar::openUploadMenu);
    row->addWidget(m_upload);

    m_newFolder =
        liststyle::secondaryButton(icons::icon(QStringLiteral("folder-plus"), QColor(0x42, 0x42, 0x42)),
                                   QString::fromUtf8(fileflows::kNewFolderTitle), this);
    connect(m_newFolder, &QPushButton::clicked, this, &FilesToolbar::newFolderClicked);
    row->addWidget(m_newFolder);

    // The selection's action group: one segmented row, each button present only under its rule.
    auto* actions = new QFrame(this);
    m_actions = actions;
    m_actions->setObjectName(QStringLiteral("actionGroup"));
    m_actions->setStyleSheet(liststyle::actionGroupStyle());
    // As tall as the other buttons, so that showing the group moves nothing below it.
    m_actions->setFixedHeight(liststyle::kButtonHeight);
    auto* group = new QHBoxLayout(m_actions);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    for (const ActionLook& look : kActions) {
        auto* button = new QPushButton(icons::icon(QString::fromLatin1(look.icon), QColor(0x42, 0x42, 0x42)),
                                       QString::fromUtf8(look.title), m_actions);
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedHeight(liststyle::kButtonHeight - 2);
        group->addWidget(button);
        // Kept in table order so that setSelectionCount(), actionTitles() and actionButton() can
        // find the buttons again.
        m_actionButtons.append({look.action, button});
        const Action action = look.action;
        connect(button, &QPushButton::clicked, this, [this, action] { emit actionTriggered(action); });
    }
    row->addWidget(m_actions);

    // The stretch takes the free width, so the search box stays at the right edge whether the
    // action group is shown or hidden.
    row->addStretch(1);

    auto* searchBox = new QFrame(this);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setFixedSize(kSearchWidth, liststyle::kButtonHeight);
    searchBox->setStyleSheet(
        QStringLiteral("#searchBox { border: 1px solid #BDBDBD; border-radius: 6px; background: white; }"
                       "#searchBox QLineEdit { border: none; background: transparent; padding: 4px 6px; }"));
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(2, 0, 2, 0);
    searchRow->setSpacing(0);
    m_search = new QLineEdit(searchBox);
    m_search->setPlaceholderText(QStringLiteral("搜索文件"));
    m_search->setAccessibleName(QStringLiteral("搜索文件"));
    m_searchButton = new QToolButton(searchBox);
    m_searchButton->setIcon(icons::icon(QStringLiteral("search"), QColor(0x42, 0x42, 0x42)));
    m_searchButton->setIconSize(QSize(20, 20));
    m_searchButton->setAutoRaise(true);
    m_searchButton->setToolTip(QStringLiteral("搜索"));
    m_searchButton->setAccessibleName(QStringLiteral("搜索"));
    m_searchButton->setCursor(Qt::PointingHandCursor);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_searchButton);
    // Enter and the search button submit alike: the text goes out as typed, untrimmed, and an
    // empty field is submitted too.
    connect(m_search, &QLineEdit::returnPressed, this, [this] { emit searchSubmitted(m_search->text()); });
    connect(m_searchButton, &QToolButton::clicked, this, [this] { emit searchSubmitted(m_search->text()); });
    row->addWidget(searchBox);

    setFixedHeight(liststyle::kButtonHeight);
    // Must follow the loop that fills m_actionButtons, because it looks buttons up by title and
    // dereferences the result. The toolbar thus starts with the action group hidden.
    setSelectionCount(0);
}

// Rename and copy link act on a single entry. With count 1 all seven buttons show; with 3 those
// two drop out and five remain; with 0 the whole group is hidden. The lookups go through the
// button text, so relabelling either button at run time would make actionButton() return null
// here.
void FilesToolbar::setSelectionCount(qsizetype count) {
    m_actions->setVisible(count > 0);
    actionButton(titleOf(Action::Rename))->setVisible(count == 1);
    actionButton(titleOf(Action::CopyLink))->setVisible(count == 1);
}

// Uses isHidden(), which reports a widget's own hidden flag, so the answer also holds while the
// window is not on screen; isVisible() would then give an empty list. The group is tested as well
// because hiding it does not set that flag on its children.
QStringList FilesToolbar::actionTitles() const {
    QStringList titles;
    for (const auto& [action, button] : m_actionButtons)
        if (!button->isHidden() && !m_actions->isHidden())
            titles.append(button->text());
    return titles;
}

// Matches the exact label, also for buttons that are currently hidden; returns null when no label
// matches.
QPushButton* FilesToolbar::actionButton(const QString& title) const {
    for (const auto& [action, button] : m_actionButtons)
        if (button->text() == title)
            return button;
    return nullptr;
}

// Writing the text does not submit a search. Equal text is skipped because setText() would move
// the cursor and drop the selection and undo history.
void FilesToolbar::setSearchText(const QString& text) {
    if (m_search->text() != text)
        m_search->setText(text);
}

void FilesToolbar::focusSearch() {
    m_search->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old keyword lets the next keystroke replace it.
    m_search->selectAll();
}

// Takes the button's rectangle in window coordinates and returns the menu's top-left corner in the
// same system. The menu opens below the button, shifts left if it would pass the right margin, and
// flips above if it would pass the bottom one. In a window 600 high, a menu reaching below 592 is
// flipped, ending 5 pixels above the button.
QPoint FilesToolbar::uploadMenuPosition(const QRect& button, const QSize& window) {
    constexpr int kGap = 5;
    constexpr int kMargin = 8;
    int x = button.left();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a button at top 10 with
    // height 32 has bottom() 41, and the menu starts at 47.
    int y = button.bottom() + 1 + kGap;
    if (x + kMenuWidth > window.width() - kMargin)
        x = window.width() - kMenuWidth - kMargin;
    if (y + kMenuHeight > window.height() - kMargin)
        y = button.top() - kMenuHeight - kGap;
    return {x, y};
}

void FilesToolbar::openUploadMenu() {
    if (m_menu) {
        m_menu->close();
        m_menu->deleteLater();
    }
    auto* menu = new QFrame(this, Qt::Popup | Qt::FramelessWindowHint);
    // Closing the popup, by choosing an item or clicking outside it, also schedules its deletion.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("uploadMenu"));
    menu->setProperty(kAccessibleMenuRole, QStringLiteral("menu"));
    menu->setAccessibleName(QStringLiteral("上传"));
    menu->setStyleSheet(
        QStringLiteral("#uploadMenu { background: white; border: 1px solid #E0E0E0; border-radius: 6px; }"
                       "#uploadMenu QPushButton { border: none; text-align: left; padding: 6px 12px; }"
                       "#uploadMenu QPushButton:hover { background: #F5F5F5; }"));
    menu->setFixedSize(kMenuWidth, kMenuHeight);
    auto* layout = new QVBoxLayout(menu);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(0);
    auto* files = new QPushButton(QStringLiteral("上传文件"), menu);
    auto* folder = new QPushButton(QStringLiteral("上传文件夹"), menu);
    for (QPushButton* item : {files, folder}) {
        item->setProperty(kAccessibleMenuRole, QStringLiteral("menuItem"));
        layout->addWidget(item);
        adoptAccessibility(item);
    }
    adoptAccessibility(menu);
    // The menu closes before the signal goes out, so a dialog opened by the receiver does not
    // compete with an open popup for input. Deletion on close is deferred to the event loop, so
    // the clicked button outlives this handler.
    connect(files, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        emit uploadFilesClicked();
    });
    connect(folder, &QPushButton::clicked, this, [this, menu] {
        menu->close();
        emit uploadFolderClicked();
    });
    QWidget* top = window();
    // The position is worked out inside the top-level window, then mapped to the screen, because a
    // popup is a window of its own and move() expects global coordinates.
    const QRect button(m_upload->mapTo(top, QPoint(0, 0)), m_upload->size());
    menu->move(top->mapToGlobal(uploadMenuPosition(button, top->size())));
    m_menu = menu;
    menu->show();
}

} // namespace zelvo

#include "moc_FilesToolbar.cpp"
