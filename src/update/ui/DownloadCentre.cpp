#include "update/ui/DownloadCentre.h"

#include "update/ReleaseLocation.h"
#include "widgets/OverlayLayer.h"

#include <QDebug>

namespace zelvo {

void DownloadCentre::open(const QString& websiteBase, const std::function<bool(const QUrl&)>& openUrl) {
    const QUrl url = ReleaseLocation::downloadCentreUrl(websiteBase);
    // A browser can open only a well-formed web address; anything else is not handed on.
    const bool openable =
        url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    if (!openable || !openUrl || !openUrl(url)) {
        qInfo().noquote() << "download centre could not be opened:" << url.toDisplayString();
        OverlayLayer::showPageNotice(QStringLiteral("打开链接失败,请手动去官网下载安装"));
    }
}

} // namespace zelvo
