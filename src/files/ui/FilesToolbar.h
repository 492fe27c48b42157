#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QFrame;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace zelvo {

// The file browser's top row: "上传" with its menu, "新建文件夹", the selection's action group
// (each button present only under its rule) and the search box. It reports what was asked for
// and decides nothing itself.
class FilesToolbar : public QWidget {
    Q_OBJECT
public:
    enum class Action { Download, Share, Rename, Copy, Move, CopyLink, Delete };

    static constexpr int kSearchWidth = 220;
    static constexpr int kMenuWidth = 150;
    static constexpr int kMenuHeight = 80;

    explicit FilesToolbar(QWidget* parent = nullptr);

    // The action group follows the number of selected rows: hidden for none; "重命名" and
    // "复制直链" only for one.
    void setSelectionCount(qsizetype count);
    // The titles of the action group's buttons that are present now, in order.
    QStringList actionTitles() const;
    QPushButton* actionButton(const QString& title) const;
    static QString titleOf(Action action);

    // The search box shows the keyword in force.
    void setSearchText(const QString& text);
    void focusSearch();

    // Where the upload menu opens: below the button, kept inside the window.
    static QPoint uploadMenuPosition(const QRect& button, const QSize& window);
    void openUploadMenu();
    QFrame* uploadMenu() const { return m_menu; }

    QLineEdit* searchField() const { return m_search; }
    QToolButton* searchButton() const { return m_searchButton; }
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* newFolderButton() const { return m_newFolder; }
    QWidget* actionGroup() const { return m_actions; }

signals:
    void actionTriggered(zelvo::FilesToolbar::Action action);
    void newFolderClicked();
    // Enter in the search box or its button, with the text as typed.
    void searchSubmitted(const QString& text);
    void uploadFilesClicked();
    void uploadFolderClicked();

private:
    QPushButton* m_upload;
    QPushButton* m_newFolder;
    QWidget* m_actions;
    QList<std::pair<Action, QPushButton*>> m_actionButtons;
    QLineEdit* m_search;
    QToolButton* m_searchButton;
    QPointer<QFrame> m_menu;
};

} // namespace zelvo
