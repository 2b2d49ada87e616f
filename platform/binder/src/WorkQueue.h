#pragma once

#include <deque>
#include <memory>
#include <unordered_map>

#include <binder/Binder.h>

#include "WireFormat.h"

namespace android::binder_internal {

class ServerConnection;

// One received transaction, to be executed on a binder thread.
struct Work {
    std::shared_ptr<ServerConnection> connection;
    Message message;
};

// The calls waiting for a binder thread. Two-way calls are handed out in arrival order, as
// many at once as there are threads. One-way calls to one object wait in that object's queue
// and are handed out one at a time: the next only after finish() for the previous, so that
// an object sees its one-way calls one after the other, in arrival order, whoever sent them.
// Not thread-safe: the ThreadPool's lock guards it.
class WorkQueue {
public:
    void push(Work work);
    bool empty() const { return mReady.empty(); }
    // The number of calls that a thread could start now.
    size_t readyCount() const { return mReady.size(); }
    // The next call to start; requires !empty().
    Work pop();
    // A one-way call to `object` handed out by pop() has been executed.
    void finishOneWay(const BBinder* object);

private:
    struct Ready {
        const BBinder* oneWayObject;  // non-null: the next one-way call of this object
        Work work;                    // a two-way call otherwise
    };

    std::deque<Ready> mReady;
    // Objects with one-way calls waiting or running. An object is in the map from its first
    // waiting call until finishOneWay() finds its queue empty; while it is, exactly one Ready
    // entry or one running call stands for it.
    std::unordered_map<const BBinder*, std::deque<Work>> mOneWay;
};

}  // namespace android::binder_internal
