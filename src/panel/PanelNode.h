// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

namespace panelmode {

// The panel's nodes are sysfs attributes: regular files, never links, FIFOs, sockets or
// devices. A node that is something else is a mistake or an attack (a link would have the host
// truncate and write the file it points to; a FIFO would block it), so it is refused. The type
// is always read on a descriptor that was opened without following a final symbolic link, so
// that what is checked is what is used; a directory above the node may be a link.

// For the probe: whether `path` is a regular file, looked at through a descriptor that touches
// nothing behind the name (O_PATH: no driver is opened, no FIFO waited for). When it is not,
// `*what` says what it is ("a symbolic link", "a FIFO", ...), or is null when it could not be
// opened at all (gone meanwhile).
bool isRegularNode(const char* path, const char** what);

// For a write: opens `path` for writing, creating it when missing, without following a final
// symbolic link, without blocking (a FIFO with no reader fails at once) and close-on-exec; checks
// on the descriptor that it is a regular file, and only then truncates it. Returns the
// descriptor, or -1 with `*err` set to the errno. When the node is not a regular file, `*what`
// says what it is and `*err` is ELOOP for a symbolic link, ENXIO for anything else; `*what` is
// null for any other failure (a directory fails to open with EISDIR, as ever).
int openNodeForWrite(const char* path, int* err, const char** what);

}  // namespace panelmode
