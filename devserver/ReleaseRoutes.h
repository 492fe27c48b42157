#pragma once

#include <optional>
#include <string>

namespace zelvo::dev {

class Router;
struct ServerContext;

// The release CDN and the website, beside the service:
//   GET /cdn/<path>             a file below <data>/cdn/ (the manifest "/cdn/client/<platform>/
//                               version.json" and the installers next to it); 404 when missing,
//                               and for any path that would lead out of that folder
//   GET /site/downloadCenter    a small HTML page
// Both go through the catch-all, so faults and the request log see them like every other path.
void installReleaseRoutes(Router& router, ServerContext& ctx);

// The folder the CDN serves.
std::string cdnDir(const ServerContext& ctx);

// Writes a release the way the CDN publishes one: the installer at
// "client/<platform>/<version>/zelvodisk_<version>_installer.<deb|exe>" and the manifest
// {"Version", "Sha256", "Content"} at "client/<platform>/version.json", whose "Sha256" holds the
// installer's MD5 in uppercase hex unless `digest` gives another text.
void publishRelease(const ServerContext& ctx, const std::string& platform, const std::string& version,
                    const std::string& content, const std::string& installer,
                    const std::optional<std::string>& digest);

} // namespace zelvo::dev
