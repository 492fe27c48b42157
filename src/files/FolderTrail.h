#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zelvo {

// Where a folder browser stands and the way back to the drive's root: the folder shown, the
// search keyword (whole-drive results while it is not empty) and the steps its breadcrumb bar
// goes back to. No widgets; the file browser and the folder picker both walk their folders so.
class FolderTrail {
public:
    // One step back: a folder, or (id "search") a return to the results of a search.
    struct Step {
        QString id;
        QString name;
        std::optional<QString> searchKeyword;
        bool isSearch() const { return id == QStringLiteral("search"); }
    };

    // What one crumb of the bar shows. Crumb 0 is the root; crumb i > 0 is step i - 1; a last,
    // plain crumb names the folder or search shown.
    struct Crumb {
        QString text;
        bool clickable = false;
        bool link = false;
    };

    FolderTrail();

    QString folderId() const { return m_folderId; }
    QString folderName() const { return m_folderName; }
    QString keyword() const { return m_keyword; }
    const QList<Step>& steps() const { return m_steps; }
    // At the root folder with no search and nothing to go back to.
    bool isAtRoot() const;

    // Opens a folder below the one shown. The root itself is never a step; from search results
    // the step back is the search, and the search ends.
    void enter(const QString& id, const QString& name);
    // Shows the whole drive's results for the keyword (trimmed) in place of the folder; an empty
    // keyword shows the folder again. False when the keyword did not change.
    bool search(const QString& keyword);
    void goToRoot();
    // Goes back to step index and drops it and every step after it. False for a bad index.
    bool goBackTo(int index);
    // Backspace: the step before the shown place, or the root. False when already at the root.
    bool goUp();
    // Runs a click on crumb index of crumbs(). False when that crumb does nothing.
    bool clickCrumb(int index);

    QList<Crumb> crumbs() const;

private:
    QString m_folderId;
    QString m_folderName;
    QString m_keyword;
    QList<Step> m_steps;
};

} // namespace zelvo
