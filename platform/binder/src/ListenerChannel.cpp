#define LOG_TAG "HostBinder"

#include "ListenerChannel.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

#include <log/log.h>

#include "IoLoop.h"
#include "ServerConnection.h"
#include "SocketIo.h"

namespace android::binder_internal {

namespace {

constexpr int kMaxAcceptsPerEvent = 16;

}  // namespace

ListenerChannel::ListenerChannel(UniqueFd fd, sp<BBinder> target, std::string serviceName)
    : mFd(std::move(fd)), mTarget(std::move(target)), mServiceName(std::move(serviceName)) {}

void ListenerChannel::onEvent(uint32_t /*epollEvents*/, uint8_t* /*scratch*/,
                              size_t /*scratchSize*/) {
    for (int i = 0; i < kMaxAcceptsPerEvent; ++i) {
        UniqueFd connection(accept4(mFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.ok()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ALOGE("cannot accept a connection to '%s': %s", mServiceName.c_str(),
                      strerror(errno));
            }
            return;
        }
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ALOGE("refusing a connection to '%s': no peer credentials: %s", mServiceName.c_str(),
                  strerror(errno));
            continue;
        }
        // Tells the client that a live process took the connection. A process that is going
        // away may still have its listening socket while no thread of it is left to accept:
        // its clients never get this message, and their lookup finds nothing.
        if (sendMessage(connection.get(), MessageKind::kAccepted, 0, 0, 0, nullptr, 0) !=
            NO_ERROR) {
            ALOGD("a client of '%s' left before its connection was taken", mServiceName.c_str());
            continue;
        }
        auto server = std::make_shared<ServerConnection>(
                std::move(connection), mTarget, mServiceName, credentials.pid, credentials.uid);
        IoLoop::instance().add(server);
    }
}

}  // namespace android::binder_internal
