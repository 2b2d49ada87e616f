// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "server/OneWayTurns.h"

#include <utility>

#include "server/ServerConnection.h"

namespace android::binder_internal {

OneWayTurns& OneWayTurns::instance() {
    static OneWayTurns* const sInstance = new OneWayTurns();  // never destroyed
    return *sInstance;
}

bool OneWayTurns::tryAcquire(const BBinder* object, const ServerConnection* who) {
    LockGuard guard(mLock);
    Turn& turn = mTurns[object];
    if (turn.owner != nullptr && turn.owner != who) return false;
    turn.owner = who;
    return true;
}

bool OneWayTurns::acquireOrWait(const BBinder* object,
                                const std::shared_ptr<ServerConnection>& who) {
    LockGuard guard(mLock);
    Turn& turn = mTurns[object];
    if (turn.owner == nullptr || turn.owner == who.get()) {
        turn.owner = who.get();
        return true;
    }
    turn.waiting.push_back(who);
    return false;
}

std::shared_ptr<ServerConnection> OneWayTurns::passOn(
        const BBinder* object, const std::shared_ptr<ServerConnection>& holder) {
    // Parked before it can be seen in the line: whoever grants it the turn finds it waiting.
    holder->parkForTurn();
    std::shared_ptr<ServerConnection> front = moveToBack(object, holder);
    if (front == nullptr) {
        // Nobody waits: it keeps the turn and goes on on this thread, with no wake-up.
        holder->keepTurn();
        return holder;
    }
    return grantHere(object, std::move(front));
}

std::shared_ptr<ServerConnection> OneWayTurns::moveToBack(
        const BBinder* object, const std::shared_ptr<ServerConnection>& holder) {
    LockGuard guard(mLock);
    auto it = mTurns.find(object);
    if (it == mTurns.end() || it->second.waiting.empty()) return nullptr;
    std::shared_ptr<ServerConnection> next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    it->second.waiting.push_back(holder);
    it->second.owner = next.get();
    return next;
}

std::shared_ptr<ServerConnection> OneWayTurns::release(const BBinder* object) {
    LockGuard guard(mLock);
    auto it = mTurns.find(object);
    if (it == mTurns.end()) return nullptr;
    if (it->second.waiting.empty()) {
        mTurns.erase(it);
        return nullptr;
    }
    std::shared_ptr<ServerConnection> next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    it->second.owner = next.get();
    return next;
}

std::shared_ptr<ServerConnection> OneWayTurns::grantHere(const BBinder* object,
                                                         std::shared_ptr<ServerConnection> next) {
    while (next != nullptr) {
        if (next->takeTurnHere()) return next;
        if (!next->isClosed()) return nullptr;
        // Gone meanwhile: the turn goes on to the one after it.
        next = release(object);
    }
    return nullptr;
}

void OneWayTurns::grantElsewhere(const BBinder* object, std::shared_ptr<ServerConnection> next) {
    // A connection gone meanwhile hands the turn on to the next one.
    while (next != nullptr && !next->resumeWithTurn()) next = release(object);
}

}  // namespace android::binder_internal
