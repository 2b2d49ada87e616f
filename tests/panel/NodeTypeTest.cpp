// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A node that is not what it seems: a symbolic link, a FIFO, a directory, a socket, a device, a
// read-only file or no node at all, at the probe and when it turns into that after a probe found
// a regular file. Each case runs in a host process of its own (the node_host role), so that a
// call that blocked (on a FIFO without a reader, say) shows as a line that never comes within
// the bound, instead of a test that hangs.

#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "TempDir.h"
#include "TraversableForAll.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::FakePanel;
using test::formatLogLine;
using test::kInitializedLog;
using test::panelDebug;
using test::panelError;
using test::panelInfo;
using test::panelWarn;
using test::UniqueFd;
using ::testing::ElementsAreArray;

// Bounds of each step of the host, generous for an emulator; a call that blocks exceeds them.
constexpr std::chrono::seconds kTimeout(30);
constexpr uid_t kNobody = 65534;
constexpr char kOutsideContents[] = "outside, never written";
constexpr char kNodeContents[] = "before";

enum class NodeKind {
    kLinkToFileOutside,
    kLinkToMissingFile,
    kFifo,
    kFifoWithReader,
    kDirectory,
    kSocket,
    kCharacterDevice,
    kReadOnlyFile,
    kMissing,
};

// What setParam() logs when the node changed after the probe.
enum class WriteLog { kRefused, kOpenFailed, kWritten };

struct NodeCase {
    const char* name;
    NodeKind kind;
    // What the lines call the node.
    const char* what;
    // Whether the probe warns about it; a node that access() finds missing or not writable
    // (a link to a missing file among them) is skipped silently.
    bool probeWarns;
    // setParam()'s result and line when the node became this after the probe.
    int writeResult;
    WriteLog writeLog;
};

void PrintTo(const NodeCase& c, std::ostream* os) {
    *os << c.name;
}

const NodeCase kCases[] = {
        {"LinkToFileOutside", NodeKind::kLinkToFileOutside, "a symbolic link", true, ELOOP,
         WriteLog::kRefused},
        {"LinkToMissingFile", NodeKind::kLinkToMissingFile, "a symbolic link", false, ELOOP,
         WriteLog::kRefused},
        {"Fifo", NodeKind::kFifo, "a FIFO", true, ENXIO, WriteLog::kRefused},
        {"FifoWithReader", NodeKind::kFifoWithReader, "a FIFO", true, ENXIO, WriteLog::kRefused},
        {"Directory", NodeKind::kDirectory, "a directory", true, EISDIR, WriteLog::kOpenFailed},
        {"Socket", NodeKind::kSocket, "a socket", true, ENXIO, WriteLog::kRefused},
        {"CharacterDevice", NodeKind::kCharacterDevice, "a character device", true, ENXIO,
         WriteLog::kRefused},
        {"ReadOnlyFile", NodeKind::kReadOnlyFile, "a read-only file", false, EACCES,
         WriteLog::kOpenFailed},
        {"Missing", NodeKind::kMissing, "missing", false, 0, WriteLog::kWritten},
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The lines a host said up to the one that starts with a marker, and that line.
struct Step {
    std::vector<std::string> log;  // the library's lines, as formatLogLine() gives them
    std::string answer;            // the marker line
};

// false when the marker line does not come within the bound, or the output ends first. The
// service's registration lines are left out: they depend on the service manager, not the node.
bool readStep(ChildProcess& host, const std::string& marker, Step* step) {
    *step = Step();
    const std::string registration = formatLogLine(panelDebug("getInstance: "));
    const std::string failedRegistration = formatLogLine(panelError("getInstance: "));
    for (std::string line; host.readLine(&line, kTimeout);) {
        if (line.rfind(registration, 0) == 0 || line.rfind(failedRegistration, 0) == 0) continue;
        if (line.rfind("LOG ", 0) == 0) step->log.push_back(line);
        if (line.rfind(marker, 0) == 0) {
            step->answer = line;
            return true;
        }
    }
    return false;
}

// The descriptors of process `pid` that lead to `path` (its entries in /proc/<pid>/fd).
size_t descriptorsOn(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(opendir(dir.c_str()), closedir);
    if (fds == nullptr) {
        ADD_FAILURE() << "cannot list " << dir << ": " << strerror(errno);
        return 0;
    }
    size_t count = 0;
    while (const dirent* entry = readdir(fds.get())) {
        if (entry->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const ssize_t n = readlink((dir + "/" + entry->d_name).c_str(), target, sizeof(target));
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) ++count;
    }
    return count;
}

std::vector<std::string> formatted(const std::vector<test::LogLine>& lines) {
    std::vector<std::string> out;
    for (const test::LogLine& line : lines) out.push_back(formatLogLine(line));
    return out;
}

// Checks the library's lines that a host said, where the host could capture them (elsewhere,
// a device before API 30, the check is skipped and named).
void expectLog(const std::vector<std::string>& said, const std::vector<test::LogLine>& lines) {
    if (!test::LogCapture::available()) {
        test::noteSkippedLogCheck(__FILE__, __LINE__);
        return;
    }
    EXPECT_THAT(said, ElementsAreArray(formatted(lines)));
}

// The HBM node in each case, with the probe before the node turns into it (at the write) or
// after (at the probe).
class NodeTypeTest : public ::testing::TestWithParam<std::tuple<NodeCase, bool>> {
protected:
    void SetUp() override {
        std::ofstream(outsideFile(), std::ios::binary) << kOutsideContents;
        if (geteuid() == 0) {
            // A host that gave root up must reach the node and the file outside.
            ASSERT_EQ(0, chmod(mOutside.path().c_str(), 0755));
            mTraversable.emplace_back(new test::TraversableForAll(FakePanel::directory()));
            mTraversable.emplace_back(new test::TraversableForAll(mOutside.path()));
        }
    }

    std::string outsideFile() const { return mOutside.path() + "/target"; }
    std::string missingFile() const { return mOutside.path() + "/missing"; }

    // Turns the HBM node into the case's kind; false (with the reason) when this user cannot.
    bool turnInto(const NodeCase& c, std::string* whyNot) {
        const std::string path = FakePanel::path(PARAM_HBM);
        switch (c.kind) {
            case NodeKind::kLinkToFileOutside:
                mPanel.makeLink(PARAM_HBM, outsideFile());
                return true;
            case NodeKind::kLinkToMissingFile:
                mPanel.makeLink(PARAM_HBM, missingFile());
                return true;
            case NodeKind::kFifo:
                mPanel.makeFifo(PARAM_HBM);
                return true;
            case NodeKind::kFifoWithReader:
                mPanel.makeFifo(PARAM_HBM);
                mReader.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                *whyNot = std::string("cannot open the FIFO's reader: ") + strerror(errno);
                return mReader.ok();
            case NodeKind::kDirectory:
                mPanel.makeDirectory(PARAM_HBM);
                return true;
            case NodeKind::kSocket:
                *whyNot = std::string("cannot make a socket there: ") + strerror(errno);
                return mPanel.makeSocket(PARAM_HBM);
            case NodeKind::kCharacterDevice:
                if (mPanel.makeCharDevice(PARAM_HBM)) return true;
                *whyNot = std::string("cannot make a device node: ") + strerror(errno);
                return false;
            case NodeKind::kReadOnlyFile:
                if (access(path.c_str(), F_OK) != 0) mPanel.makeFile(PARAM_HBM, kNodeContents);
                return chmod(path.c_str(), 0444) == 0;
            case NodeKind::kMissing:
                mPanel.remove(PARAM_HBM);
                return true;
        }
        return false;
    }

    // A host for the case: one that gave root up where root would write a read-only file.
    std::unique_ptr<ChildProcess> startHost(const NodeCase& c) {
        std::vector<std::string> args;
        if (c.kind == NodeKind::kReadOnlyFile && geteuid() == 0) {
            args.push_back(std::to_string(kNobody));
        }
        return ChildProcess::startRole("node_host", args);
    }

    // Checks that nothing was written where the node leads: not through a link, not into a
    // FIFO, and no node made where none was.
    void expectNothingWrittenThrough(const NodeCase& c) {
        EXPECT_EQ(kOutsideContents, readFile(outsideFile())) << "written through a link";
        struct stat st;
        EXPECT_NE(0, lstat(missingFile().c_str(), &st)) << "a link's missing target was made";
        if (mReader.ok()) {
            char byte;
            EXPECT_LE(read(mReader.get(), &byte, 1), 0) << "the FIFO's reader got a value";
        }
        if (c.kind == NodeKind::kReadOnlyFile) {
            EXPECT_EQ(kNodeContents, mPanel.contents(PARAM_HBM));
        }
    }

    FakePanel mPanel;
    test::TempDir mOutside{"panel-outside"};
    std::vector<std::unique_ptr<test::TraversableForAll>> mTraversable;
    UniqueFd mReader;  // the FIFO's reader, when the case has one
};

TEST_P(NodeTypeTest, RefusedWithoutBlocking) {
    const NodeCase& c = std::get<0>(GetParam());
    const bool atWrite = std::get<1>(GetParam());
    const std::string path = FakePanel::path(PARAM_HBM);
    std::string whyNot;
    if (atWrite) {
        mPanel.makeFile(PARAM_HBM, kNodeContents);
        ASSERT_EQ(0, chmod(path.c_str(), 0666));  // writable by a host that gave root up
    } else if (!turnInto(c, &whyNot)) {
        GTEST_SKIP() << whyNot;
    }

    auto host = startHost(c);
    ASSERT_NE(nullptr, host);
    Step probe;
    ASSERT_TRUE(readStep(*host, "PROBED", &probe)) << "the probe blocked\n" << host->output();

    std::vector<test::LogLine> probeLines;
    if (atWrite) {
        probeLines.push_back(panelInfo("PanelMode: param HBM supported."));
    } else if (c.probeWarns) {
        probeLines.push_back(panelWarn("PanelMode: param HBM not supported: " + path + " is " +
                                       c.what + ", not a regular file"));
    }
    probeLines.push_back(kInitializedLog);
    expectLog(probe.log, probeLines);
    EXPECT_EQ(atWrite ? "PROBED 1 0 0 0" : "PROBED 0 0 0 0", probe.answer);

    if (atWrite && !turnInto(c, &whyNot)) GTEST_SKIP() << whyNot;
    ASSERT_TRUE(host->writeLine("write 0 1"));
    Step write;
    ASSERT_TRUE(readStep(*host, "WROTE", &write)) << "the write blocked\n" << host->output();

    if (!atWrite) {
        // Not supported: skipped silently, the node left as it is.
        EXPECT_EQ("WROTE 0", write.answer);
        expectLog(write.log, {});
        if (c.kind == NodeKind::kMissing) {
            EXPECT_EQ("<missing>", mPanel.contents(PARAM_HBM)) << "a node was made";
        }
    } else {
        EXPECT_EQ("WROTE " + std::to_string(c.writeResult), write.answer);
        test::LogLine expected;
        switch (c.writeLog) {
            case WriteLog::kRefused:
                expected = panelError("setParam: Refused " + path + ": it is " + c.what +
                                      ", not a regular file");
                break;
            case WriteLog::kOpenFailed:
                expected = panelError("setParam: Failed to open " + path +
                                      ", err = " + strerror(c.writeResult));
                break;
            case WriteLog::kWritten:
                expected = panelInfo("setParam: HBM = 1");
                EXPECT_EQ("1", mPanel.contents(PARAM_HBM)) << "a missing node is made again";
                break;
        }
        expectLog(write.log, {expected});
    }
    expectNothingWrittenThrough(c);
    // A node refused once it was open (a FIFO with a reader, a device) is closed again: the
    // host keeps no descriptor on it, and a FIFO's reader sees the writer go.
    EXPECT_EQ(0u, descriptorsOn(host->pid(), path)) << "the host still holds the node open";

    ASSERT_TRUE(host->writeLine("quit"));
    EXPECT_EQ(0, host->waitExitCode(kTimeout).value_or(-1000)) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeTypeTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "AtWrite" : "AtProbe");
                         });

}  // namespace
}  // namespace panelmode
