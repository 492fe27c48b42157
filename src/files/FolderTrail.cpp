/*
 * Keeps the place shown (folder id, name, keyword) and the steps behind it as plain values.
 * enter() stores the place being left, goBackTo() restores a step and cuts the list there, and
 * goUp() and clickCrumb() build on goBackTo() and goToRoot(). crumbs() derives the bar from the
 * same state, so its indexes hold only until the next move.
 */
#include "files/FolderTrail.h"

#include "base/DisplayName.h"

#include "files/FileEntry.h"

namespace zelvo {

namespace {

QString rootId() {
    return QString::fromLatin1(kRootFolderId);
}

QString rootName() {
    return QString::fromUtf8(kRootFolderName);
}

const QString kSearchStepName = QStringLiteral("搜索结果");

} // namespace

FolderTrail::FolderTrail() : m_folderId(rootId()), m_folderName(rootName()) {}

bool FolderTrail::isAtRoot() const {
    // The folder id alone is not enough: going back to a search stands at the root with earlier
    // steps possibly left, and clearing that keyword keeps them.
    return m_keyword.isEmpty() && m_steps.isEmpty() && m_folderId == rootId();
}

void FolderTrail::enter(const QString& id, const QString& name) {
    // Tested first because m_folderId still names the folder the search began in, and that folder
    // is not stored. From A, searching "cat" and entering B stores only the search.
    if (!m_keyword.isEmpty()) {
        m_steps.append({QStringLiteral("search"), kSearchStepName, m_keyword});
        m_keyword.clear();
    } else if (m_folderId != rootId()) {
        m_steps.append({m_folderId, m_folderName, std::nullopt});
    }
    m_folderId = id;
    m_folderName = name;
}

bool FolderTrail::search(const QString& keyword) {
    const QString trimmed = keyword.trimmed();
    if (trimmed == m_keyword)
        return false;
    m_keyword = trimmed;
    return true;
}

void FolderTrail::goToRoot() {
    m_keyword.clear();
    m_folderId = rootId();
    m_folderName = rootName();
    m_steps.clear();
}

bool FolderTrail::goBackTo(int index) {
    if (index < 0 || index >= m_steps.size())
        return false;
    // A copy, since the next line replaces the list it comes from.
    const Step step = m_steps.at(index);
    // The step itself is dropped too, as it becomes the place shown: with A, B, C, index 1 leaves
    // A and shows B.
    m_steps = m_steps.mid(0, index);
    if (step.isSearch()) {
        // Search results cover the whole drive: going back to them stands at the root.
        m_keyword = step.searchKeyword.value_or(QString());
        m_folderId = rootId();
        m_folderName = rootName();
    } else {
        m_keyword.clear();
        m_folderId = step.id;
        m_folderName = step.name;
    }
    return true;
}

bool FolderTrail::goUp() {
    if (!m_steps.isEmpty())
        return goBackTo(int(m_steps.size()) - 1);
    if (isAtRoot())
        return false;
    goToRoot();
    return true;
}

bool FolderTrail::clickCrumb(int index) {
    if (index == 0) {
        goToRoot();
        return true;
    }
    // With two steps the last, plain crumb is 3, which becomes index 2 and is refused by the range
    // check.
    return goBackTo(index - 1);
}

QList<FolderTrail::Crumb> FolderTrail::crumbs() const {
    QList<Crumb> crumbs{{rootName(), true, !isAtRoot()}};
    for (const Step& step : m_steps) {
        const QString name = step.name.isEmpty() && step.isSearch() ? kSearchStepName : displayName(step.name);
        crumbs.append({name, true, true});
    }
    // The keyword goes first because a folder may still be set beneath a search. At the root
    // neither branch applies, and crumb 0 names the place.
    if (!m_keyword.isEmpty())
        crumbs.append({QStringLiteral("搜索：") + m_keyword, false, false});
    else if (m_folderId != rootId())
        crumbs.append({displayName(m_folderName), false, false});
    return crumbs;
}

} // namespace zelvo
