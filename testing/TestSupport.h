// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

// The test support: what the suites, the benchmarks and the fuzzers share, whatever they test.
// It depends on no part of the library, so that the host binder layer's own suites use it too.
// Beside it in this directory, the fixtures of the library's suites, which link the library's
// test build (the panelmode_test_fixtures and panelmode_test_roles targets):
//
//   FakePanel.h          the panel nodes in the compiled-in directory, made and read back
//   PanelLog.h           the log lines the library writes, for exact assertions
//   CallbackRecorder.h   the video callback's values, waited for
//   RefusedWrites.h      values the nodes refuse, without root (RLIMIT_FSIZE)
//   TraversableForAll.h  a directory every user may traverse, for a process without root
//   PanelModeTestPeer.h  what the suites read of PanelMode's private state
//   HostClientRoles.cpp  the "host" and "client" roles of the end-to-end, client and AIDL suites
//
//   ChildProcess.h   a helper process: posix_spawn with descriptors handed over, a clean
//                    signal mask, PANELMODE_TEST_EMULATOR; its output collected, its lines read
//   TestRoles.h      the role dispatch: TEST_ROLE(name) or RoleRegistrar, "--role NAME ARGS..."
//   RoleIo.h         what a role says and reads (say, commandLoop, readInputLine, READY, the
//                    end of input) and the one write-all
//   TempDir.h        scoped directories: TempDir, ScopedServiceDir (BINDER_SERVICE_DIR), and
//                    removeTree/makeDirectories
//   LogHook.h        the one hook into liblog's logger: installLogSink, discardLogLines
//   LogCapture.h     the lines logged in this process, asserted exactly by the suites
//   ProcessCounts.h  the descriptors and threads this process has, for the leak checks
//
// In host/, for the host only (the panelmode_host_test_kit target, which reaches the host binder
// layer's private headers):
//
//   RemoteServiceTest.h  a fixture: a service served by another process, looked up
//   RawWire.h            datagrams of the layer's wire made by hand, sent with descriptors or
//                        without, raw connections and a stand-in listener
//
// What only measuring needs is in bench/support.
//
// Namespaces, one scheme for everything that is not the library:
//   panelmode::test    the test support and the fixtures, and what the files of one test
//                      program share (a role protocol, a test service)
//   panelmode::bench   the benchmarks
//   panelmode::fuzz    the fuzzers
//   panelmode::tools   the host programs in tools/
// What one file keeps to itself (test cases, roles, helpers) is in an anonymous namespace,
// inside the namespace whose names it uses most: panelmode, panelmode::test, or the host binder
// layer's android::binder_internal for a suite of its internals. GoogleTest is ::testing, and
// no name of ours shadows it.

#include "ChildProcess.h"
#include "LogCapture.h"
#include "LogHook.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"
