#pragma once

#include "net/ApiResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zelvo {

// Where an action flow reports: the loading overlay and the page notice. The application's
// implementation draws them on the overlay layer (files/ui/OverlayFeedback.h); tests record them.
class ActionFeedback {
public:
    virtual ~ActionFeedback() = default;
    virtual void showLoading(const QString& text) = 0;
    virtual void dismissLoading() = 0;
    virtual void showNotice(const QString& text) = 0;
};

// The texts of one flow. An empty success text shows no notice on success.
struct ActionTexts {
    QString loading; // ends in "..."
    QString success;
    QString failure; // ends in ": ", shown exactly so
};

enum class ActionOutcome {
    Succeeded, // code 0 and the follow-up ran
    Refused,   // the service answered a non-zero code; its msg was shown
    Failed,    // something raised after the overlay was shown; the failure text was shown
};

struct ActionFlow {
    ActionTexts texts;
    // The one service call.
    std::function<QCoro::Task<ApiResult>()> operation;
    // Runs after the success notice; may read the answer and throw (the flow then ends with the
    // failure text).
    std::function<void(const ApiResult&)> followUp;
    // When set and false at the time a notice would be shown, the notice is skipped (the page
    // that started the flow is gone). The overlay is dismissed in every case.
    std::function<bool()> noticesAllowed;
};

// The one sequence of every data-changing action of the cloud-file pages, after its guards:
// loading overlay -> the call -> dismiss -> on code 0 the success notice and the follow-up,
// otherwise the answer's msg as a notice; anything raised on the way dismisses the overlay and
// shows the failure text. Transport failures arrive as code -1 "请求错误" and are shown as such.
// The feedback must outlive the flow.
QCoro::Task<ActionOutcome> runAction(ActionFeedback& feedback, ActionFlow flow);

} // namespace zelvo
