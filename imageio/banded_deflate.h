// One zlib stream made of rows of bytes, compressed a band of rows at a time on several threads. Each band
// is raw deflate on its own, primed with the 32 KiB of data before it (so that it loses next to nothing
// against one long stream), and every band but the last ends on a sync flush: an empty stored block that
// leaves the deflate stream open and byte-aligned, so the bands' outputs joined in order are one deflate
// stream. The zlib header goes in front and the Adler-32 of all the data, combined from the bands', at the
// end. The bytes depend on the data, the band size, the level and the strategy only: not on the threads.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace dwcli::codec {

// Bands are as many whole rows as make about this many bytes (at least one row).
constexpr std::size_t kDeflateBandBytes = std::size_t(512) << 10;

struct DeflateRows {
    int rows = 0;
    std::size_t row_bytes = 0;
    // Writes rows [first, end) into `to`, row_bytes each, back to back.
    std::function<void(int first, int end, unsigned char* to)> fill;
    // True: fill may run on any thread, several at once, for any rows (it is also asked for the rows
    // before a band, for its 32 KiB). False: it runs on the calling thread, each row once and in order.
    bool fill_anywhere = false;
    int level = 1;  // the compressor's, 0 (fastest) to 3
    // Threads that compress while the caller fills and writes; at most one per band is started, and 0 or
    // 1 compresses on the calling thread alone.
    unsigned threads = 1;
    std::size_t band_bytes = kDeflateBandBytes;
};

// The compressor refused to work (anything but running out of memory, which is std::bad_alloc).
struct DeflateFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Compresses job's rows, holding at most about 2 × threads bands (raw and compressed) at a time. On the
// calling thread, in order: `poll()` before each band is begun (it may throw to stop the work) and
// `put(bytes, size)` with each band's part of the stream as soon as it and all before it are done (the
// first part begins with the zlib header, the last ends with the Adler-32; put may throw). A throw from
// either, or from a band's compression, stops the threads and passes on.
void deflate_rows(const DeflateRows& job, const std::function<void()>& poll,
                  const std::function<void(const unsigned char* bytes, std::size_t size)>& put);

// Threads worth compressing with: the processors this process may run on, at least one and at most 16.
unsigned deflate_threads();

}  // namespace dwcli::codec
