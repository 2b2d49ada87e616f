// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <binder/Binder.h>

#include "runtime/Mutex.h"

namespace android::binder_internal {

class ServerConnection;

// One-way calls to one object run one at a time, as the driver runs them: a server connection
// runs the one-way calls it reads only while it holds the object's turn. Connections that want
// the turn while another holds it wait in line and get it in that order, so that the turn is
// fair across connections (a flooding client holds back a well-behaved one by one turn at most)
// and calls keep their order within one connection. Two-way calls need no turn. Created on
// first use and never destroyed.
//
// The turn of one object, as its line sees it (C, D: server connections of the object):
//
//   free                  --tryAcquire(C), acquireOrWait(C)-->  C holds it
//   C holds it            --acquireOrWait(D)------------------>  C holds it, D waits (parked)
//   C holds it, D waits   --passOn(C): C ran its share-------->  D holds it, C waits (parked)
//   C holds it, D waits   --release(): C is done------------->  D holds it
//   C holds it            --passOn(C), nobody waits---------->  C holds it, goes on at once
//   C holds it            --release(), nobody waits---------->  free
//
// The connection that release() or passOn() made the holder is granted the turn once, by
// grantHere() (the calling thread serves it next) or grantElsewhere() (it is watched again and
// a binder thread serves it when its socket is readable):
//   - waiting parked for the turn: it holds the turn and is served as said;
//   - still busy in the turn in which it joined the line: it is told, and its own thread goes
//     on with it, holding the turn;
//   - closed meanwhile: the turn is released again and goes to the next in line.
// The connection's side of this (its state) is ServerConnection's; the line is this class's,
// behind its own lock, which is never held while a connection's lock is taken.
class OneWayTurns {
public:
    static OneWayTurns& instance();

    // Takes the object's turn for `who` when nobody holds it (or `who` holds it already).
    bool tryAcquire(const BBinder* object, const ServerConnection* who) EXCLUDES(mLock);
    // The same, or else `who` joins the line; it is granted the turn when it comes.
    bool acquireOrWait(const BBinder* object, const std::shared_ptr<ServerConnection>& who)
            EXCLUDES(mLock);
    // `holder` (busy on the calling thread, holding the turn) has run its share: when others
    // wait, it joins the back of the line and the front one is granted the turn here. Returns
    // the connection that the calling thread serves next: `holder` itself (it keeps the turn)
    // when nobody waits, the front one, or null.
    std::shared_ptr<ServerConnection> passOn(const BBinder* object,
                                             const std::shared_ptr<ServerConnection>& holder)
            EXCLUDES(mLock);
    // The holder gives the turn up. Returns the connection that holds it now, if one waited:
    // it must be granted the turn, with grantHere() or grantElsewhere().
    std::shared_ptr<ServerConnection> release(const BBinder* object) EXCLUDES(mLock);
    // Grants the turn to `next` (from release() or passOn()) for the calling thread to serve:
    // returns the connection it is to serve next with the turn, or null.
    std::shared_ptr<ServerConnection> grantHere(const BBinder* object,
                                                std::shared_ptr<ServerConnection> next)
            EXCLUDES(mLock);
    // Grants the turn to `next` to be served by whichever binder thread its socket wakes.
    void grantElsewhere(const BBinder* object, std::shared_ptr<ServerConnection> next)
            EXCLUDES(mLock);

private:
    OneWayTurns() = default;
    ~OneWayTurns() = delete;

    struct Turn {
        const ServerConnection* owner = nullptr;
        std::deque<std::shared_ptr<ServerConnection>> waiting;
    };

    // Moves `holder` to the back of the line and makes the front one the holder, which is
    // returned; null (and `holder` keeps the turn) when nobody waits.
    std::shared_ptr<ServerConnection> moveToBack(const BBinder* object,
                                                 const std::shared_ptr<ServerConnection>& holder)
            EXCLUDES(mLock);

    Mutex mLock;
    std::unordered_map<const BBinder*, Turn> mTurns GUARDED_BY(mLock);
};

}  // namespace android::binder_internal
