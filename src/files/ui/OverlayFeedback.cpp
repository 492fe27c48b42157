/*
 * Forwards action-flow feedback to the static functions of OverlayLayer; the shared object is
 * created on first use and holds no state.
 */
#include "files/ui/OverlayFeedback.h"

#include "widgets/OverlayLayer.h"

namespace zelvo {

OverlayFeedback& OverlayFeedback::instance() {
    static OverlayFeedback feedback;
    return feedback;
}

void OverlayFeedback::showLoading(const QString& text) {
    OverlayLayer::showLoading(text);
}

void OverlayFeedback::dismissLoading() {
    OverlayLayer::dismissLoading();
}

void OverlayFeedback::showNotice(const QString& text) {
    OverlayLayer::showPageNotice(text);
}

} // namespace zelvo
