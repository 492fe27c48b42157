#pragma once

#include <string>

namespace zelvo::dev {

// Texts the service answers with from more than one route or store.
inline const std::string kMsgNotFound = "文件不存在";
inline const std::string kMsgFolderNotFound = "文件夹不存在";
inline const std::string kMsgShareNotFound = "分享不存在";
inline const std::string kMsgBadBody = "请求参数错误";

} // namespace zelvo::dev
