/*
 * Serves release files from a folder on disk and writes releases into that same folder. A GET
 * under /cdn/ goes through resolve(), which yields a file or nothing, and the handler answers with
 * the bytes or a 404. publishRelease() stores the installer first and the manifest last, both
 * through writeFile(), so the two sides share only the layout below cdnDir(). Nothing is cached:
 * each request opens the file again, so a new release shows up without a restart.
 */
#include "ReleaseRoutes.h"

#include "Crypto.h"
#include "Http.h"
#include "Router.h"
#include "ServerContext.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelvo::dev {

namespace {

namespace fs = std::filesystem;

// Only the last extension counts, and case matters: "a.tar.deb" is a package, while "A.DEB" falls
// through to the octet-stream default, as does an installer ending in ".exe".
const char* contentType(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".json")
        return http::kJsonType;
    if (ext == ".html")
        return "text/html; charset=utf-8";
    if (ext == ".deb")
        return "application/vnd.debian.binary-package";
    return "application/octet-stream";
}

// The file below the CDN folder that `relative` names, or none when it names no regular file there.
// Every step is checked: no "..", no absolute path, and no link that resolves outside the folder.
std::optional<fs::path> resolve(const fs::path& root, const std::string& relative) {
    // A leading slash has to go before the join below: appending an absolute path to `base` would
    // replace `base` altogether.
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos ||
        relative.find('\\') != std::string::npos)
        return std::nullopt;
    const fs::path rel(relative);
    for (const auto& part : rel)
        if (part == ".." || part == ".")
            return std::nullopt;
    std::error_code error;
    const fs::path base = fs::canonical(root, error);
    if (error)
        return std::nullopt;
    // canonical() follows links and needs an existing target, so a missing file ends here with an
    // error code instead of an exception.
    const fs::path target = fs::canonical(base / rel, error);
    if (error)
        return std::nullopt;
    // Compares whole path components, not characters. With base /d/cdn, the target /d/cdn-old/x
    // differs at the last component of the base, so `end` stops short of base.end() and the file
    // is refused.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (end != base.end() || !fs::is_regular_file(target, error))
        return std::nullopt;
    return target;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    // Written under another name and renamed, so that a request arriving meanwhile never reads half of it.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + part.string());
    }
    // The block above has closed the stream, so its buffer is written out before the file takes
    // its final name.
    fs::rename(part, path);
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

} // namespace

std::string cdnDir(const ServerContext& ctx) {
    return (fs::path(ctx.dataDir) / "cdn").string();
}

void installReleaseRoutes(Router& router, ServerContext& ctx) {
    router.addPattern(
        "GET", "/cdn/(.+)", [&ctx](const httplib::Request&, httplib::Response& res, const std::smatch& m) {
            const auto file = resolve(cdnDir(ctx), m[1].str());
            std::ifstream in;
            if (file)
                in.open(*file, std::ios::binary);
            // The file can vanish between resolve() and the open, so a failed open gets the same
            // 404.
            if (!file || !in) {
                res.status = 404;
                res.set_content("not found", "text/plain");
                return;
            }
            // In memory, like every answer of this server: the faults that cut a body
            // short act on it. Installers in tests are small.
            std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            res.set_content(std::move(body), contentType(*file));
        });
    router.add("GET", "/site/downloadCenter", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
                        "<title>下载中心</title></head><body><h1>下载中心</h1>"
                        "<p>Zelvo云盘 Linux 版：<a href=\"/cdn/client/linux/version.json\">最新版本</a></p>"
                        "</body></html>",
                        "text/html; charset=utf-8");
    });
}

void publishRelease(const ServerContext& ctx, const std::string& platform, const std::string& version,
                    const std::string& content, const std::string& installer,
                    const std::optional<std::string>& digest) {
    const fs::path folder = fs::path(cdnDir(ctx)) / "client" / platform;
    const std::string kind = platform == "windows" ? "exe" : "deb";
    writeFile(folder / version / ("zelvodisk_" + version + "_installer." + kind), installer);
    nlohmann::ordered_json manifest;
    manifest["Version"] = version;
    // A given `digest` goes in as it stands, without uppercasing, even when it is empty.
    manifest["Sha256"] = digest ? *digest : upper(crypto::md5Hex(installer));
    manifest["Content"] = content;
    // Written last, so the version it names already has its installer on disk.
    writeFile(folder / "version.json", manifest.dump());
}

} // namespace zelvo::dev
