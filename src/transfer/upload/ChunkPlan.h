#pragma once

#include <QtGlobal>

namespace zelvo {

// How a file of `size` bytes is cut for a multipart upload. The storage host takes at most 1999
// parts (and we stay below 1000 for every file up to about 10 GB), with parts that are whole
// multiples of 10 MiB.
struct ChunkPlan {
    qint64 chunkSize = 0;
    int totalChunks = 0;

    static ChunkPlan forSize(qint64 size);
};

} // namespace zelvo
