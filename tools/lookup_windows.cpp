#include "tools/lookup_windows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "builder/parallel.h"

bool LookupWindows::allocate() {
    try {
        for (Window &w : windows_) {
            w.waiting.resize(window);
            w.results.resize(window);
            if (!w.digests.allocate(16 * window))
                return false;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool LookupWindows::add(const unsigned char nt[16], Waiting waiting) {
    Window &w = windows_[filling_];
    std::memcpy(w.digests.data() + 16 * w.count, nt, 16);
    w.waiting[w.count++] = waiting;
    return w.count == window;
}

// Windows are looked up one after the other, never two at once: the filter may change how it
// holds its file before the first.
void LookupWindows::look_up(Window &w) {
    if (!told_) {
        told_ = true;
        const std::size_t pieces = filter_.begin_load(lookups_);
        run_parallel(default_thread_count(), pieces, [this](std::size_t i) { filter_.load_piece(i); });
        filter_.end_load();
    }
    auto *digests = reinterpret_cast<const unsigned char (*)[16]>(w.digests.data());
    // A lookup mostly waits on memory: a window's batches on a few threads at once. Few: one
    // thread looks up about as fast as the export is read, a thread more keeps ahead of it.
    const unsigned threads = std::min(4u, default_thread_count());
    run_parallel(threads, (w.count + batch - 1) / batch, [&](std::size_t b) {
        const std::size_t begin = b * batch;
        filter_.lookup_digests(digests + begin, std::min(batch, w.count - begin), w.results.data() + begin);
    });
    secure_wipe(w.digests.data(), 16 * w.count);
}

void LookupWindows::start(Window &w) {
    pending_ = true;
    try {
        thread_ = std::thread([this, &w] { look_up(w); });
    } catch (const std::system_error &) {
        look_up(w);
    }
}

void LookupWindows::wait() {
    if (thread_.joinable())
        thread_.join();
    pending_ = false;
}
