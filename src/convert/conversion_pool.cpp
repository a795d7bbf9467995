// The conversion thread pool (see conversion_pool.h).

#include "convert/conversion_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#endif

namespace framelane::convert {

namespace {

// Each worker takes bands from a shared counter, so a thread that the machine
// slows down takes fewer bands; a few bands per thread are enough for that.
constexpr ptrdiff_t kBandsPerThread = 4;

// Band counts and sizes are ptrdiff_t: no product or sum of them can
// overflow for any height and thread count, and a band's rows fit an int
// because they lie within [0, height).
struct Job {
    const std::function<void(int, int)>* band = nullptr;
    ptrdiff_t height = 0;
    ptrdiff_t rows_per_band = 1;
    ptrdiff_t bands = 0;
};

// Everything the threads share. A forked child gets a fresh one (the old one
// may hold locks and threads that do not exist in the child; it is left as
// it is, never destroyed).
struct PoolState {
    std::mutex run_mutex;          // held by the one conversion that uses the workers
    std::mutex mutex;              // guards the fields below
    std::condition_variable wake;  // workers: a new job, or stop
    std::condition_variable idle;  // the caller: every worker has finished the job
    std::vector<std::thread> workers;
    size_t workers_asked = 0;  // the count last asked of resize_workers (workers may be fewer)
    uint64_t generation = 0;   // counts jobs
    Job job;
    std::atomic<ptrdiff_t> next_band{0};
    size_t unfinished = 0;  // workers still on the current job
    bool stop = false;
    bool closed = false;  // after shutdown: no more workers
};

std::atomic<int> g_threads{0};  // 0: not yet set, use available_cpus()
std::atomic<PoolState*> g_state{nullptr};

void run_bands(PoolState& s, const Job& job) {
    for (ptrdiff_t b = s.next_band.fetch_add(1); b < job.bands; b = s.next_band.fetch_add(1)) {
        const ptrdiff_t y0 = b * job.rows_per_band;
        const ptrdiff_t y1 = std::min(job.height, y0 + job.rows_per_band);
        (*job.band)(static_cast<int>(y0), static_cast<int>(y1));
    }
}

void worker_main(PoolState* s, uint64_t seen) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->stop || s->generation != seen; });
        if (s->stop) return;
        seen = s->generation;
        const Job job = s->job;
        lock.unlock();
        run_bands(*s, job);
        lock.lock();
        if (--s->unfinished == 0) s->idle.notify_one();
    }
}

// With run_mutex held and no job running.
void stop_workers(PoolState& s) {
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stop = true;
    }
    s.wake.notify_all();
    for (std::thread& t : s.workers) t.join();
    s.workers.clear();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stop = false;
}

// With run_mutex held and no job running. Workers block every signal, so
// signals reach the interpreter's threads as before. A thread that cannot be
// created leaves the pool smaller; the conversion still runs, and later ones
// keep that pool until a different count is asked for (trying again on every
// conversion would stop and start every worker each time).
void resize_workers(PoolState& s, size_t n) {
    if (s.workers_asked == n) return;
    stop_workers(s);
    s.workers_asked = n;
#if defined(__linux__)
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
#endif
    try {
        while (s.workers.size() < n) s.workers.emplace_back(worker_main, &s, s.generation);
    } catch (const std::system_error&) {
    }
#if defined(__linux__)
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

#if defined(__linux__)
// fork: the child has none of the workers. Before the fork no conversion may
// be using them (prepare takes both locks); the child starts a fresh state and
// makes new workers on its first large conversion.
void before_fork() {
    PoolState* s = g_state.load();
    s->run_mutex.lock();
    s->mutex.lock();
}
void after_fork_in_parent() {
    PoolState* s = g_state.load();
    s->mutex.unlock();
    s->run_mutex.unlock();
}
void after_fork_in_child() {
    PoolState* old = g_state.load();
    auto* fresh = new PoolState();
    fresh->closed = old->closed;
    g_state.store(fresh);  // `old`, its locks and its dead threads' handles are left alone
}
#endif

PoolState& state() {
    static PoolState* first = [] {
        auto* s = new PoolState();  // lives as long as the process
        g_state.store(s);
#if defined(__linux__)
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
#endif
        return s;
    }();
    (void)first;
    return *g_state.load();
}

}  // namespace

int available_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

void set_conversion_threads(int n) { g_threads.store(std::clamp(n, 1, kMaxConversionThreads)); }

int conversion_threads() {
    const int n = g_threads.load();
    return n > 0 ? n : std::min(available_cpus(), kMaxConversionThreads);
}

void run_row_bands(int height, int min_rows_per_band, const std::function<void(int, int)>& band) {
    if (height <= 0) return;
    const ptrdiff_t threads = conversion_threads();
    const ptrdiff_t most_bands = height / std::max(1, min_rows_per_band);
    if (threads <= 1 || most_bands < 2) {
        band(0, height);
        return;
    }
    PoolState& s = state();
    std::unique_lock<std::mutex> run_lock(s.run_mutex, std::try_to_lock);
    if (!run_lock.owns_lock() || s.closed) {  // the workers are busy, or gone
        band(0, height);
        return;
    }
    resize_workers(s, static_cast<size_t>(threads - 1));
    // Bands for the threads there are (the pool may be smaller than asked).
    const ptrdiff_t running = static_cast<ptrdiff_t>(s.workers.size()) + 1;
    Job job;
    job.band = &band;
    job.height = height;
    const ptrdiff_t bands = std::min(most_bands, running * kBandsPerThread);
    job.rows_per_band = (job.height + bands - 1) / bands;
    job.bands = (job.height + job.rows_per_band - 1) / job.rows_per_band;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.job = job;
        s.next_band.store(0);
        s.unfinished = s.workers.size();
        ++s.generation;
    }
    s.wake.notify_all();
    run_bands(s, job);
    std::unique_lock<std::mutex> lock(s.mutex);
    s.idle.wait(lock, [&] { return s.unfinished == 0; });
}

void shutdown_conversion_pool() {
    PoolState& s = state();
    std::lock_guard<std::mutex> run_lock(s.run_mutex);
    s.closed = true;
    stop_workers(s);
}

}  // namespace framelane::convert
