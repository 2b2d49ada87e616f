// Orders waiting calls in one ready list, where a two-way call carries its own work and a one-way
// call is only a marker for its object's queue in the map.
#define LOG_TAG "HostBinder"

#include "WorkQueue.h"

#include <utility>

#include <binder/IBinder.h>

#include "ServerConnection.h"

namespace android::binder_internal {

void WorkQueue::push(Work work) {
    if ((work.message.flags & IBinder::FLAG_ONEWAY) == 0) {
        mReady.push_back(Ready{nullptr, std::move(work)});
        return;
    }
    const BBinder* object = work.connection->target();
    auto [it, first] = mOneWay.try_emplace(object);
    it->second.push_back(std::move(work));
    if (first) mReady.push_back(Ready{object, Work{}});
}

Work WorkQueue::pop() {
    Ready ready = std::move(mReady.front());
    mReady.pop_front();
    if (ready.oneWayObject == nullptr) return std::move(ready.work);
    std::deque<Work>& calls = mOneWay[ready.oneWayObject];
    Work work = std::move(calls.front());
    // An emptied queue stays in the map while its call runs, so a push() meanwhile adds no second
    // marker for the object.
    calls.pop_front();
    return work;
}

void WorkQueue::finishOneWay(const BBinder* object) {
    auto it = mOneWay.find(object);
    if (it == mOneWay.end()) return;
    if (it->second.empty()) {
        mOneWay.erase(it);
    } else {
        mReady.push_back(Ready{object, Work{}});
    }
}

}  // namespace android::binder_internal
