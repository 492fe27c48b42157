#pragma once

#include <chrono>

namespace zelvo::dev {

class FileStore;
class Router;
struct ServerContext;

// The cloud-file endpoints under "/api": "/files/getFilesList", "/files/getFoldersList",
// "/files/createFolder", "/files/updateFileName", "/files/deleteFilesByIds", "/files/moveFiles",
// "/files/copyFiles", "/files/getFileInfo", "/files/getFileDirectUrl", the recycle bin's
// "/files/getRecycleBinList", "/files/recycleRecycleBinByIds", "/files/deleteRecycleBinByIds",
// "/directLink/createCacheTask" (all need a signed-in user, 401 otherwise); and the addresses
// they hand out, served without sign-in:
// - "GET /download/<id>/<name>?expires=<unix time>&signature=<hex>" (file content, with Range):
//   the download and preview addresses of "/files/downFilePc" and "/files/getFileInfo", signed by
//   this server and valid for `downloadUrlLifetime` (403 when altered or expired);
// - "GET /dl/<token>/<name>" (file content, with Range): a file's direct link, whose random token
//   is the permission until "/directLink/createCacheTask" revokes the links below its folder;
// - "GET /thumb/<token>" (thumbnails).
void installFileRoutes(Router& router, ServerContext& ctx, FileStore& files,
                       std::chrono::seconds downloadUrlLifetime);

} // namespace zelvo::dev
