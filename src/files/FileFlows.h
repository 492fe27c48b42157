#pragma once

#include "files/ActionFlow.h"
#include "files/FileEntry.h"

#include <QList>
#include <QString>

#include <optional>

// The texts and guards of the file browser's flows and of its dialogs, so that every page runs
// them the same way (pass the texts to runAction).
namespace zelvo::fileflows {

ActionTexts deleteTexts();         // "删除中...", "删除成功", "删除失败: "
ActionTexts newFolderTexts();      // "加载中...", "创建成功", "创建失败: "
ActionTexts renameTexts();         // "加载中...", "重命名成功", "重命名失败: "
ActionTexts copyDirectLinkTexts(); // "获取中...", no success notice, "获取失败: "
ActionTexts dragMoveTexts();       // "操作中...", "移动成功", "移动失败: "
ActionTexts
refreshDirectLinksTexts(); // "加载中...", "任务已提交成功,任务完成将会发送到通知中心", "刷新失败: "
// The folder picker's confirm: "操作中...", "复制成功" / "移动成功", "操作失败: ".
ActionTexts pickerTexts(bool move);

// "确定要删除选中的 " + count + " 个项目吗？"
QString deleteConfirmText(int count);

inline constexpr char kNewFolderTitle[] = "新建文件夹";
inline constexpr char kNewFolderHint[] = "请输入文件夹名称";
inline constexpr char kRenameTitle[] = "重命名";
inline constexpr char kRenameHint[] = "请输入新名称";
inline constexpr char kEmptyNameNotice[] = "名称不能为空";
inline constexpr char kUnchangedNameNotice[] = "名称未改变";
inline constexpr char kTargetInSelectionNotice[] = "目标文件夹不能包含自身";
inline constexpr char kTargetNotFolderNotice[] = "目标不是文件夹";
inline constexpr char kPickerLoadFailedNotice[] = "加载文件夹失败: ";
inline constexpr char kNoFoldersText[] = "暂无文件夹";

// The outcome of a name dialog's guard: the trimmed name to send, or why the flow stops
// (notice empty: stop silently, the dialog was cancelled).
struct NameCheck {
    std::optional<QString> name;
    QString notice;
};
// New folder: cancelled -> stop; empty after trimming -> "名称不能为空".
NameCheck checkNewFolderName(const std::optional<QString>& input);
// Rename: cancelled -> stop; empty -> "名称不能为空"; equal to the current name after trimming
// -> "名称未改变".
NameCheck checkRename(const std::optional<QString>& input, const QString& currentName);

// Dropping dragged rows on a row: the notice that refuses it, or none when the move may be sent.
std::optional<QString> dragMoveRefusal(const QList<int>& draggedRows, int targetRow, bool targetIsFolder);

// The folder picker's title, e.g. 移动 "a" 到... or 移动 "a" 等3个文件 到...
QString pickerTitle(bool move, const QList<FileEntry>& entries);
// The share name of a selection: the entry's name for one row, otherwise the first name
// followed by "...等", the count and "个文件".
QString selectionShareName(const QList<FileEntry>& selected);

// The ids of the entries in the given order.
QStringList idsOf(const QList<FileEntry>& entries);

} // namespace zelvo::fileflows
