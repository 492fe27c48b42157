#include "files/ActionFlow.h"

#include <QDebug>

#include <exception>

namespace zelvo {

namespace {

// The notice a user sees is the flow's fixed failure text; the cause goes to the debug output,
// once, so that a failure can still be traced.
void logCause(const ActionTexts& texts, const char* stage, std::exception_ptr error) {
    QString cause = QStringLiteral("unknown exception");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        cause = QString::fromUtf8(e.what());
    } catch (...) {
    }
    qWarning().noquote() << QStringLiteral("⚠️ action \"%1\" failed in its %2: %3")
                                .arg(texts.loading, QString::fromLatin1(stage), cause);
}

} // namespace

QCoro::Task<ActionOutcome> runAction(ActionFeedback& feedback, ActionFlow flow) {
    const auto notify = [&flow, &feedback](const QString& text) {
        if (!flow.noticesAllowed || flow.noticesAllowed())
            feedback.showNotice(text);
    };

    feedback.showLoading(flow.texts.loading);
    std::exception_ptr raised;
    ApiResult result;
    try {
        result = co_await flow.operation();
    } catch (...) {
        raised = std::current_exception();
    }
    feedback.dismissLoading();
    if (raised) {
        logCause(flow.texts, "call", raised);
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
        // The follow-up could not read the answer (or failed otherwise): the failure text says so.
        // The overlay went away with the answer above.
        logCause(flow.texts, "follow-up", std::current_exception());
        notify(flow.texts.failure);
        co_return ActionOutcome::Failed;
    }
    co_return ActionOutcome::Succeeded;
}

} // namespace zelvo
