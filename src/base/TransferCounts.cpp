/*
 * One shared instance holds both counts; a setter stores its value before emitting, so slots
 * reading total() see the new sum.
 */
#include "base/TransferCounts.h"

#include <algorithm>

namespace zelvo {

TransferCounts& TransferCounts::instance() {
    static TransferCounts counts;
    return counts;
}

void TransferCounts::setRunningUploads(int count) {
    // Clamped before comparing, so -3 over a stored 0 emits nothing.
    count = std::max(count, 0);
    if (count == m_uploads)
        return;
    m_uploads = count;
    emit changed();
}

void TransferCounts::setRunningDownloads(int count) {
    count = std::max(count, 0);
    if (count == m_downloads)
        return;
    m_downloads = count;
    emit changed();
}

} // namespace zelvo

#include "moc_TransferCounts.cpp"
