/*
 * Supplies the wording and the guards of file actions as stateless functions that never call the
 * service. An action's texts come back as three strings in a fixed order: progress, success,
 * failure prefix. The prefix ends with a colon and a space so that a message can be put straight
 * after it. The guards turn a dialog's input or a drop into either permission to go on or a notice
 * to show.
 */
#include "files/FileFlows.h"

#include "base/DisplayName.h"

namespace zelvo::fileflows {

ActionTexts deleteTexts() {
    return {QStringLiteral("删除中..."), QStringLiteral("删除成功"), QStringLiteral("删除失败: ")};
}

ActionTexts newFolderTexts() {
    return {QStringLiteral("加载中..."), QStringLiteral("创建成功"), QStringLiteral("创建失败: ")};
}

ActionTexts renameTexts() {
    return {QStringLiteral("加载中..."), QStringLiteral("重命名成功"), QStringLiteral("重命名失败: ")};
}

ActionTexts copyDirectLinkTexts() {
    return {QStringLiteral("获取中..."), QString(), QStringLiteral("获取失败: ")};
}

ActionTexts dragMoveTexts() {
    return {QStringLiteral("操作中..."), QStringLiteral("移动成功"), QStringLiteral("移动失败: ")};
}

ActionTexts refreshDirectLinksTexts() {
    return {QStringLiteral("加载中..."), QStringLiteral("任务已提交成功,任务完成将会发送到通知中心"),
            QStringLiteral("刷新失败: ")};
}

ActionTexts pickerTexts(bool move) {
    return {QStringLiteral("操作中..."), move ? QStringLiteral("移动成功") : QStringLiteral("复制成功"),
            QStringLiteral("操作失败: ")};
}

QString deleteConfirmText(int count) {
    return QStringLiteral("确定要删除选中的 ") + QString::number(count) + QStringLiteral(" 个项目吗？");
}

NameCheck checkNewFolderName(const std::optional<QString>& input) {
    if (!input)
        return {};
    // Trimming comes before the empty test, so "  " is refused like "", and " a " is sent as "a".
    const QString name = input->trimmed();
    if (name.isEmpty())
        return {std::nullopt, QString::fromUtf8(kEmptyNameNotice)};
    return {name, QString()};
}

NameCheck checkRename(const std::optional<QString>& input, const QString& currentName) {
    if (!input)
        return {};
    const QString name = input->trimmed();
    if (name.isEmpty())
        return {std::nullopt, QString::fromUtf8(kEmptyNameNotice)};
    // Compares the trimmed input with currentName as it stands, case included: "A" for "a" passes
    // as a real change.
    if (name == currentName)
        return {std::nullopt, QString::fromUtf8(kUnchangedNameNotice)};
    return {name, QString()};
}

std::optional<QString> dragMoveRefusal(const QList<int>& draggedRows, int targetRow, bool targetIsFolder) {
    // Tested first, so a file dropped on itself gets this notice and not the one about the target
    // being no folder.
    if (draggedRows.contains(targetRow))
        return QString::fromUtf8(kTargetInSelectionNotice);
    if (!targetIsFolder)
        return QString::fromUtf8(kTargetNotFolderNotice);
    return std::nullopt;
}

QString pickerTitle(bool move, const QList<FileEntry>& entries) {
    const QString word = move ? QStringLiteral("移动") : QStringLiteral("复制");
    // first() needs a non-empty list. With no entries the title is still built, with nothing
    // between the quotes.
    const QString first = entries.isEmpty() ? QString() : displayName(entries.first().name);
    if (entries.size() <= 1)
        return word + QStringLiteral(" \"") + first + QStringLiteral("\" 到...");
    return word + QStringLiteral(" \"") + first + QStringLiteral("\" 等") + QString::number(entries.size()) +
           QStringLiteral("个文件 到...");
}

QString selectionShareName(const QList<FileEntry>& selected) {
    if (selected.isEmpty())
        return QString();
    // The raw name is used here, while pickerTitle passes its name through displayName.
    if (selected.size() == 1)
        return selected.first().name;
    // The count includes the entry named: three entries starting with "a.txt" give
    // "a.txt...等3个文件".
    return selected.first().name + QStringLiteral("...等") + QString::number(selected.size()) +
           QStringLiteral("个文件");
}

QStringList idsOf(const QList<FileEntry>& entries) {
    QStringList ids;
    ids.reserve(entries.size());
    for (const FileEntry& entry : entries)
        ids.append(entry.id);
    return ids;
}

} // namespace zelvo::fileflows
