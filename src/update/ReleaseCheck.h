#pragma once

#include "update/ReleaseManifest.h"
#include "update/Version.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace zelvo {

// Asks the release CDN for its manifest and says whether it offers a version above ours.
class ReleaseCheck {
public:
    // Connect and receive time-out: no byte for this long ends the check.
    static constexpr std::chrono::seconds kIdleTimeout{30};
    // A peer that keeps sending a byte now and then would never trip the receive time-out.
    static constexpr std::chrono::seconds kDeadline{60};

    // The manifest when its version ranks above `current`. None on every failure: no answer, a
    // status other than 200, a body that is not a manifest, a version that does not parse. Never
    // throws; each failure leaves one log line.
    static QCoro::Task<std::optional<ReleaseManifest>> newerRelease(QString cdnBase, Version current);

    // The manifest itself, for callers that compare on their own; none on every failure as above.
    static QCoro::Task<std::optional<ReleaseManifest>> fetchManifest(QString cdnBase);
};

} // namespace zelvo
