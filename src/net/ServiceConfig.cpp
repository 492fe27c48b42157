#include "net/ServiceConfig.h"

#include "base/BuildConfig.h"

#include <QtGlobal>

namespace zelvo {

namespace {

// The environment wins when it holds a non-empty value. A trailing slash is dropped so that
// callers can append paths that start with "/".
QString resolve(const char* variable, const char* builtIn) {
    QString value = qEnvironmentVariable(variable).trimmed();
    if (value.isEmpty())
        value = QString::fromUtf8(builtIn);
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    return value;
}

} // namespace

QString ServiceConfig::serviceOrigin() {
    return resolve(kServiceOriginVariable, build::kServiceOrigin);
}

QString ServiceConfig::apiBaseUrl() {
    return serviceOrigin() + QStringLiteral("/api");
}

QString ServiceConfig::releaseCdn() {
    return resolve(kReleaseCdnVariable, build::kReleaseCdn);
}

QString ServiceConfig::website() {
    return resolve(kWebsiteVariable, build::kWebsite);
}

} // namespace zelvo
