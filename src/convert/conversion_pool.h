// The worker threads conversions share.
//
// A conversion splits its image into bands of rows and runs them on a small
// persistent pool of standard-library threads, the calling thread taking part.
// The workers are created on the first conversion large enough to need them,
// never touch Python, and wait on a condition variable between conversions.
// One conversion at a time uses the workers; a conversion that finds them busy
// (another thread is converting) runs on its own thread instead of waiting.
// A band is always converted by the same kernel code whichever thread runs
// it, so the result is the same for every thread count.
#pragma once

#include <functional>

namespace framelane::convert {

// The most threads a conversion may use. Far beyond any gain on a real
// machine; it keeps a mistyped count from starting tens of thousands of
// threads, and every band count below it fits its arithmetic with room.
constexpr int kMaxConversionThreads = 1024;

// The CPUs this process may run on (its affinity mask), at least 1.
int available_cpus();

// How many threads a conversion uses, the calling thread included (1 to
// kMaxConversionThreads; 1 converts on the calling thread alone; a value
// outside is clamped, the binding refuses it). Starts at available_cpus(),
// at most kMaxConversionThreads. A change takes effect from the next
// conversion; one already running keeps the threads it started with. When
// the system cannot create every thread asked for, conversions run with those
// it did create, and no more are tried until the count changes.
void set_conversion_threads(int n);
int conversion_threads();

// Calls band(y0, y1) for bands of rows covering [0, height), each at least
// min_rows_per_band rows (but the last), and returns when all have run. An
// image too small for two bands runs on the calling thread.
void run_row_bands(int height, int min_rows_per_band, const std::function<void(int y0, int y1)>& band);

// Stops and joins the worker threads (at interpreter exit). Conversions after
// this run on their calling thread.
void shutdown_conversion_pool();

}  // namespace framelane::convert
