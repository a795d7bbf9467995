// The cards across fork(). A forked child has only the thread that forked:
// the cards' driver threads (input delivery, playback clock) stay behind in
// the parent. The child must neither wait for them nor join their handles
// (a handle of the parent's thread can name a thread the child makes later,
// whose stack took its place), and must find the cards' locks free.
//
// Before the fork the forking thread takes the card list's lock and every
// card's lock, once no driver thread is inside a callback (the callbacks'
// own locks are then free too). The parent lets go of them; the child also
// forgets the parent's threads and events, so that its cards start new
// threads when they next need one.
//
// Windows has no fork: nothing is registered there.

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <new>
#include <thread>

#include "virtual/driver_internal.h"

namespace framelane::virtual_driver {
namespace detail {

#if !defined(_WIN32)

namespace {

// The cards locked across a fork; touched only by the forking thread.
std::vector<std::shared_ptr<Card>>* g_forking = nullptr;

void before_fork() {
    auto& g = globals();
    g.cards_mutex.lock();
    g_forking = new std::vector<std::shared_ptr<Card>>(g.cards);
    for (auto& card : *g_forking) {
        std::unique_lock<std::mutex> lk(card->m);
        card->cv.wait(lk, [&] { return !card->in_callback && !card->out_busy; });
        lk.release();  // held until after the fork
    }
}

void unlock_after_fork() {
    for (auto& card : *g_forking) card->m.unlock();
    delete g_forking;
    g_forking = nullptr;
    globals().cards_mutex.unlock();
}

// A std::thread that is never joined nor destroyed: the parent's thread it
// named does not exist here.
void forget(std::thread& thread) {
    if (thread.joinable()) new std::thread(std::move(thread));
}

void after_fork_in_child() {
    for (auto& card : *g_forking) {
        forget(card->worker);
        forget(card->out_worker);
        card->worker_id = {};
        card->out_worker_id = {};
        // Posted by threads that are not here; nobody waits for them.
        card->events.clear();
        // The parent's waiters are not here either; a condition variable
        // that still counts them would not wake the child's (and destroying
        // it would wait for them), so a fresh one is made in its place.
        new (&card->cv) std::condition_variable();
    }
    unlock_after_fork();
}

}  // namespace

void register_fork_handlers() { pthread_atfork(before_fork, unlock_after_fork, after_fork_in_child); }

#else

void register_fork_handlers() {}

#endif

}  // namespace detail
}  // namespace framelane::virtual_driver
