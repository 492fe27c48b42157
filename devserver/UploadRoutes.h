#pragma once

#include <chrono>

namespace zelvo::dev {

class FileStore;
class Router;
struct ServerContext;

// Uploads. On the service: "POST /api/files/findFile" (signed in) answers whether the server
// already holds content of that MD5 and size (then the file is added to the folder at once) or
// hands out a one-time ticket (`fid`, `sign`) and the storage host's address, origin + "/store".
// On the storage host, without sign-in (the ticket, the random session id and the signed chunk
// addresses are the permissions):
//   POST /store/initMultiUpload         form name, size, md5, salt, sign, fid, uid;
//                                       code 1 + {uploadId, fileName}, or 0 when the content is known
//   GET  /store/getMultiUploadUrls2     query uploadId, fileName; code 1 + {uploadUrls} holding
//                                       "partNumber_N": {requestUrl} for each part still missing,
//                                       relative to the storage host, expiring after urlLifetime
//   PUT  /store/part/<uploadId>/<N>     the part's bytes; the length must be the part's length
//   POST /store/commitMultiUploadFile   form fileName, uploadId; checks the size and MD5 announced
//                                       at init (code 0, else non-zero) and files the content
// A part's bytes are streamed to their offset in the session's data file below <data>/uploads/
// as they arrive (never held whole in memory), and the file's MD5 is advanced in part order in
// the background, so that a commit only finishes it. A part counts as received once all its bytes
// are on disk; which parts are received survives a restart (the MD5 is then taken from disk).
// A ticket that no session uses, and a session that no request has used, for longer than
// sessionLifetime are gone: refused at once, and swept away with the session's data file.
void installUploadRoutes(Router& router, ServerContext& ctx, FileStore& files,
                         std::chrono::seconds urlLifetime, std::chrono::seconds sessionLifetime);

} // namespace zelvo::dev
