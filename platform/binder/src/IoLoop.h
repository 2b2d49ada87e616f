#pragma once

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include <utils/Errors.h>

#include "Channel.h"
#include "UniqueFd.h"

namespace android::binder_internal {

// The process's one I/O thread: waits (epoll) on every listening socket, server connection and
// proxy of the process, and calls the channel's onEvent() when its socket is readable or hung
// up. Handlers never block, so the loop never waits on anything but its sockets. Created on
// first use and never destroyed.
class IoLoop {
public:
    static IoLoop& instance();

    // Starts watching `channel` and gives it an id (also available as channel->channelId()).
    status_t add(const std::shared_ptr<Channel>& channel);

    // Stops watching the channel and forgets it. When this returns (on any thread) the loop no
    // longer uses the channel, so its socket may be closed at once. Removing an unknown id
    // does nothing.
    void remove(uint64_t id);

    // Stops reading the channel for a while (the socket's buffer then holds what arrives), or
    // starts again. Both do nothing for an id that was removed.
    void pause(uint64_t id);
    void resume(uint64_t id);

private:
    IoLoop();
    ~IoLoop() = delete;

    void run();
    void dispatch(uint64_t id, uint32_t events);

    struct Entry {
        std::shared_ptr<Channel> channel;
        bool watched = true;
    };

    UniqueFd mEpoll;  // set in the constructor; reset there when the thread cannot start

    std::mutex mLock;
    std::condition_variable mIdle;
    std::map<uint64_t, Entry> mChannels;  // guarded by mLock
    uint64_t mNextId = 1;                 // guarded by mLock
    uint64_t mBusyId = 0;                 // guarded by mLock: the channel in onEvent(), or 0
    bool mBusyRemovedItself = false;      // guarded by mLock: its handler removed it
    // Used by the I/O thread only. Left uninitialised, so that only the pages that receive
    // datagrams are ever touched.
    std::unique_ptr<uint8_t[]> mScratch;
};

}  // namespace android::binder_internal
