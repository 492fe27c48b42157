#pragma once

#include "files/ActionFlow.h"

namespace zelvo {

// Action-flow feedback on the application's overlay layer: the loading overlay and the page
// notice (3 s). Stateless; use the shared instance.
class OverlayFeedback : public ActionFeedback {
public:
    static OverlayFeedback& instance();

    void showLoading(const QString& text) override;
    void dismissLoading() override;
    void showNotice(const QString& text) override;
};

} // namespace zelvo
