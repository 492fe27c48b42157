#include "files/ActionFlow.h"

#include <exception>

namespace zelvo {

QCoro::Task<ActionOutcome> runAction(ActionFeedback& feedback, ActionFlow flow) {
    const auto notify = [&flow, &feedback](const QString& text) {
        if (!flow.noticesAllowed || flow.noticesAllowed())
            feedback.showNotice(text);
    };

    feedback.showLoading(flow.texts.loading);
    bool raised = false;
    ApiResult result;
    try {
        result = co_await flow.operation();
    } catch (const std::exception&) {
        raised = true;
    } catch (...) {
        raised = true;
    }
    feedback.dismissLoading();
    if (raised) {
        notify(flow.texts.failure);
        co_return ActionOutcome::Failed;
    }
    if (!result.ok()) {
        notify(result.message);
        co_return ActionOutcome::Refused;
    }
    try {
        if (!flow.texts.success.isEmpty())
            notify(flow.texts.success);
        if (flow.followUp)
            flow.followUp(result);
    } catch (...) {
        // The follow-up could not read the answer (or failed otherwise): the failure text says so;
        // the overlay is already gone.
        feedback.dismissLoading();
        notify(flow.texts.failure);
        co_return ActionOutcome::Failed;
    }
    co_return ActionOutcome::Succeeded;
}

} // namespace zelvo
