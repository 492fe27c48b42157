#pragma once

#include <QString>

namespace zelvo {

// Where the client finds its peers. Each address is fixed when the client is built
// (app/BuildConfig.h) and can be overridden at run time by an environment variable, so that a
// developer or a test can point a built client at another server without rebuilding.
class ServiceConfig {
public:
    // Origin of the cloud-drive service, for example "https://drive.example.com" (no trailing
    // slash). ZELVO_SERVICE_ORIGIN overrides it.
    static QString serviceOrigin();
    // serviceOrigin() + "/api": the base of every service API path.
    static QString apiBaseUrl();
    // Origin of the release CDN. ZELVO_RELEASE_CDN overrides it.
    static QString releaseCdn();
    // Address of the website. ZELVO_WEBSITE overrides it.
    static QString website();

    static constexpr const char* kServiceOriginVariable = "ZELVO_SERVICE_ORIGIN";
    static constexpr const char* kReleaseCdnVariable = "ZELVO_RELEASE_CDN";
    static constexpr const char* kWebsiteVariable = "ZELVO_WEBSITE";
};

} // namespace zelvo
