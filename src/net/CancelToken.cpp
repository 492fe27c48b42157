/*
 * Latches the first cancellation and its reason before emitting the signal, so connected slots
 * already see both.
 */
#include "net/CancelToken.h"

namespace zelvo {

void CancelToken::cancel(const QString& reason) {
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_reason = reason;
    emit cancelled(reason);
}

} // namespace zelvo

#include "moc_CancelToken.cpp"
