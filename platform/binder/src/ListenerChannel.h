#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <binder/Binder.h>
#include <utils/StrongPointer.h>

#include "Channel.h"
#include "UniqueFd.h"

namespace android::binder_internal {

// The listening socket of one registered service. The I/O thread accepts each connection and
// watches it as a ServerConnection to the registered object, with the peer's credentials.
class ListenerChannel : public Channel {
public:
    ListenerChannel(UniqueFd fd, sp<BBinder> target, std::string serviceName);

    int fd() const override { return mFd.get(); }
    void onEvent(uint32_t epollEvents, uint8_t* scratch, size_t scratchSize) override;

private:
    const UniqueFd mFd;  // non-blocking
    const sp<BBinder> mTarget;
    const std::string mServiceName;
};

}  // namespace android::binder_internal
