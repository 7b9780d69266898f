#include "imageio/banded_deflate.h"

#include "platform/platform.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace dwcli::codec {

namespace {

constexpr std::size_t kHistory = 32768;                 // deflate's window: all a band can refer back to
constexpr std::size_t kMaxPass = std::size_t(1) << 30;  // the libraries count in 32 bits: larger spans go in passes
constexpr unsigned kAdlerBase = 65521;

// Bytes that are not cleared when they are allocated (every byte used is written first); grows only.
struct Buffer {
    std::unique_ptr<unsigned char[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void reserve(std::size_t n) {  // what it held is dropped
        if (n > capacity) {
            data.reset();
            data.reset(new unsigned char[n]);
            capacity = n;
        }
    }
    void grow(std::size_t n) {  // what it held is kept
        if (n <= capacity) return;
        std::unique_ptr<unsigned char[]> more(new unsigned char[n]);
        if (size) std::memcpy(more.get(), data.get(), size);
        data = std::move(more);
        capacity = n;
    }
};

struct Band {
    int first = 0, end = 0;  // rows
    bool last = false;
    Buffer raw, history, packed;
    uLong adler = 1;
    bool done = false;  // packed holds the band's part of the stream
};

uLong adler_of(const unsigned char* data, std::size_t size) {
    uLong a = adler32(0, nullptr, 0);
    for (std::size_t at = 0; at < size; at += kMaxPass)
        a = adler32(a, data + at, uInt(std::min(kMaxPass, size - at)));
    return a;
}

// One deflate state (ISA-L's igzip: several times zlib's speed at its fastest levels, and it flushes and
// takes a dictionary as zlib does), begun afresh for every band.
class Compressor {
  public:
    explicit Compressor(int level) : level_(level) {
        if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
            throw DeflateFailed("no deflate level " + std::to_string(level));
        static constexpr std::size_t kLevelBuffer[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                       ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
        level_buffer_.reset(new unsigned char[kLevelBuffer[level]]);
        level_buffer_size_ = kLevelBuffer[level];
        state_ = std::make_unique<isal_zstream>();
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    void compress(Band& band, bool first) {
        isal_zstream& z = *state_;
        isal_deflate_init(&z);
        z.level = std::uint32_t(level_);
        z.level_buf = level_buffer_.get();
        z.level_buf_size = std::uint32_t(level_buffer_size_);
        z.gzip_flag = IGZIP_DEFLATE;  // raw: the zlib wrapper is ours
        z.flush = band.last ? NO_FLUSH : SYNC_FLUSH;
        if (band.history.size)
            check(isal_deflate_set_dict(&z, band.history.data.get(), std::uint32_t(band.history.size)));
        const std::size_t n = band.raw.size;
        Buffer& out = band.packed;
        out.size = 0;
        // Room for all of it as a rule: incompressible data goes in stored blocks, a few bytes each 64 KiB.
        out.reserve(std::min(n, kMaxPass) + std::min(n, kMaxPass) / 16 + 1024);
        if (first) {
            // CMF: deflate with a 32 KiB window; FLG: the fastest level's mark, and the check bits.
            out.data[0] = 0x78;
            out.data[1] = 0x01;
            out.size = 2;
        }
        std::size_t in_at = 0;
        for (;;) {
            if (out.capacity - out.size < 1024) out.grow(out.capacity * 2);
            const std::size_t in_now = std::min(n - in_at, kMaxPass);
            const bool all_in = in_at + in_now == n;
            const std::size_t out_now = std::min(out.capacity - out.size, kMaxPass);
            z.next_in = band.raw.data.get() + in_at;
            z.avail_in = std::uint32_t(in_now);
            z.next_out = out.data.get() + out.size;
            z.avail_out = std::uint32_t(out_now);
            z.end_of_stream = band.last && all_in ? 1 : 0;
            check(isal_deflate(&z));
            in_at += in_now - z.avail_in;
            out.size += out_now - z.avail_out;
            // All in and written: the stream's end, or the flush that leaves output space unused.
            if (all_in && z.avail_in == 0 &&
                (band.last ? z.internal_state.state == ZSTATE_END : z.avail_out != 0))
                break;
        }
        band.adler = adler_of(band.raw.data.get(), n);
    }

  private:
    static void check(int r) {
        if (r != COMP_OK) throw DeflateFailed("the compressor failed (igzip error " + std::to_string(r) + ")");
    }
    int level_;
    std::unique_ptr<unsigned char[]> level_buffer_;
    std::size_t level_buffer_size_ = 0;
    std::unique_ptr<isal_zstream> state_;  // large (about 190 KiB of buffers): kept off the stack
};

// The last kHistory bytes of `before` followed by `data` (the part of them that is left), into `into`.
void keep_tail(Buffer& into, const Buffer& before, const unsigned char* data, std::size_t size) {
    Buffer next;
    next.reserve(kHistory);
    const std::size_t from_data = std::min(size, kHistory);
    const std::size_t from_before = std::min(before.size, kHistory - from_data);
    if (from_before) std::memcpy(next.data.get(), before.data.get() + before.size - from_before, from_before);
    if (from_data) std::memcpy(next.data.get() + from_before, data + size - from_data, from_data);
    next.size = from_before + from_data;
    into = std::move(next);
}

// The bands of one stream and the threads that compress them. Band b lives in held_[b % slots]; the
// caller begins band b only once band b - slots has been written, so a slot is never in two hands.
class BandedDeflate {
  public:
    BandedDeflate(const DeflateRows& job, unsigned threads, std::size_t slots) : job_(job), held_(slots) {
        if (threads <= 1) {
            inline_ = std::make_unique<Compressor>(job.level);
            return;
        }
        try {
            // The calling thread only hands out bands and writes them, waiting in between: the last worker
            // may start on its processor (kept off it, as the others are, it would wait for one of them).
            for (unsigned i = 0; i < threads; ++i)
                threads_.push_back(i + 1 < threads ? dw::platform::start_worker_thread([this] { run(); })
                                                   : std::thread([this] { run(); }));
        } catch (...) {
            stop();
            throw;
        }
    }
    ~BandedDeflate() { stop(); }
    BandedDeflate(const BandedDeflate&) = delete;
    BandedDeflate& operator=(const BandedDeflate&) = delete;

    Band& slot(std::size_t b) { return held_[b % held_.size()]; }

    // Band b (its rows set; filled already unless the job fills anywhere) to be compressed.
    void begin(std::size_t b) {
        if (inline_) {
            prepare_and_compress(b, *inline_);
            slot(b).done = true;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_);
            slot(b).done = false;
            queue_.push_back(b);
        }
        work_ready_.notify_one();
    }

    // Waits for band b; rethrows the first failure of any band.
    Band& finished(std::size_t b) {
        if (inline_) return slot(b);
        std::unique_lock<std::mutex> lock(m_);
        band_done_.wait(lock, [&] { return error_ || slot(b).done; });
        if (error_) std::rethrow_exception(error_);
        return slot(b);
    }

    void fill(Band& band) {
        band.raw.reserve(std::size_t(band.end - band.first) * job_.row_bytes);
        job_.fill(band.first, band.end, band.raw.data.get());
        band.raw.size = std::size_t(band.end - band.first) * job_.row_bytes;
    }

  private:
    void prepare_and_compress(std::size_t b, Compressor& compressor) {
        Band& band = slot(b);
        if (job_.fill_anywhere) {
            fill(band);
            // The rows that hold the 32 KiB before the band, filled again for it alone.
            const int rows = int(std::min<std::size_t>((kHistory + job_.row_bytes - 1) / job_.row_bytes,
                                                       std::size_t(band.first)));
            Buffer before;
            before.reserve(std::size_t(rows) * job_.row_bytes);
            before.size = std::size_t(rows) * job_.row_bytes;
            if (rows) job_.fill(band.first - rows, band.first, before.data.get());
            keep_tail(band.history, Buffer{}, before.data.get(), before.size);
        }
        compressor.compress(band, b == 0);
    }

    void run() {
        std::unique_ptr<Compressor> compressor;
        for (;;) {
            std::size_t b = 0;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_ready_.wait(lock, [&] { return quit_ || !queue_.empty(); });
                if (quit_) return;
                b = queue_.front();
                queue_.pop_front();
            }
            std::exception_ptr failed;
            try {
                // Each thread keeps its state for all its bands: it takes a few hundred KiB.
                if (!compressor) compressor = std::make_unique<Compressor>(job_.level);
                prepare_and_compress(b, *compressor);
            } catch (...) {
                failed = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                if (failed && !error_) error_ = failed;
                if (!failed) slot(b).done = true;
            }
            band_done_.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    const DeflateRows& job_;
    std::vector<Band> held_;
    std::unique_ptr<Compressor> inline_;
    std::mutex m_;
    std::condition_variable work_ready_, band_done_;
    std::deque<std::size_t> queue_;
    bool quit_ = false;
    std::exception_ptr error_;
    std::vector<std::thread> threads_;
};

// Adler-32 of A then B from theirs and B's length. Only the length modulo the checksum's base enters the
// sum, so the length is given as that remainder: exact for any length, however wide zlib's offset type.
uLong adler_combined(uLong a, uLong b, std::size_t b_length) {
    return adler32_combine(a, b, z_off_t(b_length % kAdlerBase));
}

}  // namespace

void deflate_rows(const DeflateRows& job, const std::function<void()>& poll,
                  const std::function<void(const unsigned char*, std::size_t)>& put) {
    if (job.rows <= 0 || job.row_bytes == 0 || !job.fill) throw DeflateFailed("nothing to compress");
    const std::size_t wanted = (std::max<std::size_t>(job.band_bytes, 1) + job.row_bytes - 1) / job.row_bytes;
    const int band_rows = int(std::min<std::size_t>(wanted, std::size_t(job.rows)));
    const std::size_t bands = (std::size_t(job.rows) + std::size_t(band_rows) - 1) / std::size_t(band_rows);
    const unsigned threads = unsigned(std::min<std::size_t>(job.threads, bands));
    // Bands in flight: every thread has the next one while the oldest waits to be written.
    const std::size_t slots = threads > 1 ? 2 * std::size_t(threads) : 1;
    BandedDeflate work(job, threads, slots);
    Buffer history;  // the bytes before the next band, when the caller fills
    uLong adler = adler32(0, nullptr, 0);
    std::size_t written = 0;
    const auto write_next = [&] {
        Band& band = work.finished(written);
        adler = adler_combined(adler, band.adler, band.raw.size);
        if (band.last) {
            band.packed.grow(band.packed.size + 4);
            for (int i = 3; i >= 0; --i)
                band.packed.data[band.packed.size++] = (unsigned char)(adler >> (8 * i));
        }
        put(band.packed.data.get(), band.packed.size);
        ++written;
    };
    for (std::size_t b = 0; b < bands; ++b) {
        poll();
        while (written + slots <= b) write_next();
        Band& band = work.slot(b);
        band.first = int(b) * band_rows;
        band.end = std::min(job.rows, band.first + band_rows);
        band.last = b + 1 == bands;
        if (!job.fill_anywhere) {
            work.fill(band);
            keep_tail(band.history, Buffer{}, history.data.get(), history.size);
            keep_tail(history, history, band.raw.data.get(), band.raw.size);
        }
        work.begin(b);
        if (slots == 1) write_next();
    }
    while (written < bands) write_next();
}

unsigned deflate_threads() {
    // Beyond this the writer's own share (filling and writing the bands) is what takes the time.
    constexpr unsigned kMost = 16;
    return std::clamp(dw::platform::active_processor_count(), 1u, kMost);
}

}  // namespace dwcli::codec
