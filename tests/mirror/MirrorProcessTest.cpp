// The mirror between two processes: a forked child is A (it builds the tree,
// mounts it, changes and deletes, closes), the parent is B and follows the
// stream over a pipe or a Unix-domain socket until end of file. The child
// sends the dump of its tree on a second pipe, each dump ended by a NUL; at a
// dump the parent takes in every stream byte the child wrote before it and
// compares. A late reader's connection opens only after the child has built
// and changed its tree: it gets the whole state (the child then waits for the
// parent's word), then the changes.
#include "mirror/MirrorSupport.h"
#include "mirror/MirrorTree.h"

#include <Zol/NboAttrLog>
#include <Zol/StreamAdapter>

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mirrortest {
namespace {

using Zol::NboAttrLog::DescriptorTransport;
using Zol::NboAttrLog::Endpoint;

void writeAll(int fd, std::string const& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t const n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    done += std::size_t(n);
  }
}

// A, in the child. Exits 0, or 2 with the error sent as a dump.
[[noreturn]] void writer(int streamFd, bool socket, int dumpFd, int ackFd, bool late) {
  try {
    Tree t;
    std::vector<Step> const& steps = changeSteps();
    std::size_t const before = late ? steps.size() / 2 : 0;  // made before the connection opens
    for (std::size_t i = 0; i < before; ++i) steps[i].apply(t);
    Endpoint a = Zol::NboAttrLog::connectionIs(Zol::String8("parent"), 0);
    DescriptorTransport transport(a, socket ? streamFd : -1, streamFd);
    // Turns and writes until every committed byte is in the descriptor.
    auto flush = [&] {
      while (a.demux->flowOutsScheduled() != 0 || a.demux->announcementsQueued() != 0 ||
             a.out->queued() != 0) {
        a.demux->runFlowOut();
        transport.pump(100);
      }
    };
    Zol::NboAttrLog::mount(t.status, a.out);
    flush();
    if (late) {
      writeAll(dumpFd, testsupport::genericDump(*t.status) + '\0');
      char word;
      if (read(ackFd, &word, 1) != 1) _exit(4);
    }
    for (std::size_t i = before; i < steps.size(); ++i) {
      steps[i].apply(t);
      flush();
    }
    a.close();
    if (socket) shutdown(streamFd, SHUT_WR);
    close(streamFd);
    writeAll(dumpFd, testsupport::genericDump(*t.status) + '\0');
    _exit(0);
  } catch (std::exception const& e) {
    writeAll(dumpFd, std::string("writer: ") + e.what() + '\0');
  }
  _exit(2);
}

struct Followed {
  std::vector<std::string> differences;  // one per dump the child sent
  int status = -1;
  std::uint64_t backToA = 0;  // bytes B wrote
  std::string faults;
};

// B, in the parent: follows the stream, and at each dump the child sends
// takes in what the child wrote before it, then compares.
Followed follow(bool socket, bool late) {
  int stream[2], dumps[2], acks[2];
  if (socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, stream) : pipe(stream)) return {};
  if (pipe(dumps) || pipe(acks)) return {};
  pid_t const pid = fork();
  if (pid == 0) {
    close(stream[0]);
    close(dumps[0]);
    close(acks[1]);
    writer(stream[1], socket, dumps[1], acks[0], late);
  }
  close(stream[1]);
  close(dumps[1]);
  close(acks[0]);
  fcntl(dumps[0], F_SETFL, fcntl(dumps[0], F_GETFL) | O_NONBLOCK);
  Followed run;
  {
    Endpoint b = Zol::NboAttrLog::connectionIs(Zol::String8("child"), 1);
    DescriptorTransport transport(b, stream[0], socket ? stream[0] : -1);
    std::string got;
    bool dumpsEnded = false;
    while (!dumpsEnded) {
      transport.pump(20);
      b.demux->deliver();
      char buf[65536];
      ssize_t const n = read(dumps[0], buf, sizeof buf);
      if (n == 0) dumpsEnded = true;
      if (n > 0) got.append(buf, std::size_t(n));
      for (std::size_t end; (end = got.find('\0')) != std::string::npos;) {
        std::string const dump = got.substr(0, end);
        got.erase(0, end + 1);
        // Every stream byte written before the dump is in the descriptor now.
        while (transport.pump(0) != 0 || b.demux->deliver() != 0) {
        }
        run.differences.push_back(firstDifference(dump, receivedDump(b)));
        if (run.differences.size() == 1 && late) (void)!write(acks[1], "k", 1);
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{dumps[0], POLLIN, 0};
        poll(&p, 1, 5);
      }
    }
    while (!transport.ended()) {
      transport.pump(20);
      b.demux->deliver();
    }
    b.demux->deliver();
    run.backToA = b.out->queued();
    run.faults = faults(*b.demux);
    b.close();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(stream[0]);
  close(dumps[0]);
  close(acks[1]);
  return run;
}

TEST(MirrorProcess, TheParentFollowsTheChildUntilEndOfFileOverAPipeOrASocket) {
  struct Row {
    char const* name;
    bool socket, late;
  };
  for (Row const& r : {Row{"pipe", false, false}, Row{"socket", true, false},
                       Row{"pipe, late reader", false, true},
                       Row{"socket, late reader", true, true}}) {
    SCOPED_TRACE(r.name);
    Followed const run = follow(r.socket, r.late);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.differences,
              std::vector<std::string>(r.late ? 2 : 1, std::string()))
        << "the whole state, then the changes";
    EXPECT_EQ(run.backToA, 0u) << "B writes nothing back";
    EXPECT_EQ(run.faults, "");
  }
}

} // namespace
} // namespace mirrortest
