#pragma once

#include <QUrl>

#include <functional>

namespace zelvo {

// The website's download centre, where the user is sent when the update cannot finish.
class DownloadCentre {
public:
    // Opens websiteBase + "/downloadCenter" in the default browser; when it cannot be opened, the
    // page notice "打开链接失败,请手动去官网下载安装".
    static void open(const QString& websiteBase, const std::function<bool(const QUrl&)>& openUrl);
};

} // namespace zelvo
