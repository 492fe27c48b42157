#pragma once

#include "update/Version.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvo {

// The release CDN's description of the newest client: {"Version", "Sha256", "Content"}.
// Despite its key, "Sha256" carries the MD5 of the installer in hexadecimal.
struct ReleaseManifest {
    Version version;
    QString digest;  // upper-cased, compared with the installer's MD5 as 32 uppercase hex digits
    QString content; // release notes, the message of the offer

    // None when the body is not a JSON object, a key is missing or not a text, or the version
    // does not parse.
    static std::optional<ReleaseManifest> parse(const QByteArray& body);
};

} // namespace zelvo
