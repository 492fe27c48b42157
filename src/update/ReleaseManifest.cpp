/*
 * Turns a JSON body into a release description, or into none unless all three fields are strings
 * and the version parses.
 */
#include "update/ReleaseManifest.h"

#include <nlohmann/json.hpp>

namespace zelvo {

namespace {

std::optional<QString> text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // Reading a string from another JSON type would throw, so a number or null counts as missing.
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

std::optional<ReleaseManifest> ReleaseManifest::parse(const QByteArray& body) {
    // The final false makes malformed JSON yield a discarded value instead of an exception.
    const nlohmann::json json = nlohmann::json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto versionText = text(json, "Version");
    const auto digest = text(json, "Sha256");
    const auto content = text(json, "Content");
    if (!versionText || !digest || !content)
        return std::nullopt;
    auto version = Version::parse(*versionText);
    if (!version)
        return std::nullopt;
    // Upper case is the form FileDigest::md5 returns.
    return ReleaseManifest{*std::move(version), digest->toUpper(), *content};
}

} // namespace zelvo
