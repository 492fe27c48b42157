#pragma once

#include <QWidget>

namespace zelvo {

// "我的直链": the service offers no list of a user's direct links, so the page says that it is
// still being built and sends nothing.
class DirectLinksPage : public QWidget {
    Q_OBJECT
public:
    explicit DirectLinksPage(QWidget* parent = nullptr);
};

} // namespace zelvo
