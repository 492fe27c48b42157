/*
 * Picks a chunk size that grows with the file, then derives the number of chunks.
 */
#include "transfer/upload/ChunkPlan.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

namespace {
constexpr qint64 kTenMiB = 10 * 1024 * 1024;
}

ChunkPlan ChunkPlan::forSize(qint64 size) {
    ChunkPlan plan;
    if (size <= 999 * kTenMiB)
        plan.chunkSize = kTenMiB;
    else if (size <= 1998 * kTenMiB)
        plan.chunkSize = 2 * kTenMiB;
    else
        plan.chunkSize = std::max<qint64>(5, qint64(std::ceil(double(size) / 1999.0 / double(kTenMiB)))) * kTenMiB;
    // Rounds up for a short last chunk: 25 MiB in chunks of 10 MiB gives 3.
    plan.totalChunks = size <= 0 ? 0 : int((size + plan.chunkSize - 1) / plan.chunkSize);
    return plan;
}

} // namespace zelvo
