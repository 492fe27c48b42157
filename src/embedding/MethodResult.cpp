/*
 * Funnels the three public answers into answer(), which lets only the first one through to the
 * subclass's deliver().
 */
#include "embedding/MethodResult.h"

#include <QDebug>

namespace zelvo::embedding {

void MethodResult::success(const EncodableValue& result) {
    answer(MethodReply::success(result));
}

void MethodResult::error(const std::string& code, const std::string& message,
                         const std::optional<EncodableValue>& details) {
    answer(MethodReply::error(code, message, details));
}

void MethodResult::notImplemented() {
    answer(MethodReply::notImplemented());
}

void MethodResult::answer(MethodReply reply) {
    // The exchange sets the flag and returns its old value in one atomic step, so of two threads
    // answering at once just one delivers.
    if (m_answered.exchange(true)) {
        // The reply's content is not logged: it may carry option values such as request headers.
        qDebug("Method result answered twice; the second answer (%s) is ignored",
               reply.isSuccess() ? "success"
               : reply.isError() ? "error"
                                 : "not implemented");
        return;
    }
    deliver(std::move(reply));
}

// Stays silent when an answer was already given. It has to run in the subclass's destructor,
// because the base destructor can no longer reach that class's deliver().
void MethodResult::answerIfUnanswered(MethodReply reply) {
    if (!m_answered.exchange(true))
        deliver(std::move(reply));
}

} // namespace zelvo::embedding
