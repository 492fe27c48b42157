#pragma once

namespace zelvo::dev {

class FileStore;
class Router;
struct ServerContext;

// The cloud-file endpoints under "/api": "/files/getFilesList", "/files/getFoldersList",
// "/files/createFolder", "/files/updateFileName", "/files/deleteFilesByIds", "/files/moveFiles",
// "/files/copyFiles", "/files/getFileInfo", "/files/getFileDirectUrl", the recycle bin's
// "/files/getRecycleBinList", "/files/recycleRecycleBinByIds", "/files/deleteRecycleBinByIds",
// "/directLink/createCacheTask" (all need a signed-in user, 401 otherwise); and the addresses
// they hand out, served without sign-in because their random token is the permission:
// "GET /dl/<token>/<name>" (file content, with Range) and "GET /thumb/<token>" (thumbnails).
void installFileRoutes(Router& router, ServerContext& ctx, FileStore& files);

} // namespace zelvo::dev
