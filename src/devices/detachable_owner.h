// DetachableOwner<Owner>: the link from a callback object, which the driver
// calls on its own threads, to the object that does the work. It is not a
// reference: the owner detaches it before it lets go of what the work needs
// or is destroyed. detach() clears the pointer under the lock and then waits
// until no call is still inside the owner, so a late call is dropped instead
// of reaching a released or destroyed object. Calls never wait for one another
// or for a detach in progress, so a call that calls back into the driver
// cannot deadlock with a driver that waits for calls in flight.
#pragma once

#include <condition_variable>
#include <mutex>

namespace DeckLink {

template <class Owner>
class DetachableOwner {
public:
    explicit DetachableOwner(Owner* owner) : owner_(owner) {}
    DetachableOwner(const DetachableOwner&) = delete;
    DetachableOwner& operator=(const DetachableOwner&) = delete;

    // Runs work(owner) unless detached; the use of the owner ends however work leaves.
    template <class Work>
    void with_owner(Work work) {
        Owner* owner = enter();
        if (!owner) return;
        struct Leave {
            DetachableOwner& link;
            ~Leave() { link.leave(); }
        } leave{*this};
        work(*owner);
    }

    // Clears the owner pointer; returns once no call is running inside the
    // owner. Must not be called from inside with_owner.
    void detach() {
        std::unique_lock<std::mutex> lock(mutex_);
        owner_ = nullptr;
        idle_.wait(lock, [this] { return calls_inside_ == 0; });
    }

private:
    Owner* enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (owner_) ++calls_inside_;
        return owner_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--calls_inside_ == 0) idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    Owner* owner_;          // guarded by mutex_
    int calls_inside_ = 0;  // guarded by mutex_
};

}  // namespace DeckLink
