// The dump command over a small stream, whole, cut at every byte and with every
// single bit flipped: each run ends with an exit status, never a signal; a
// failure names the offset where the stream went wrong.
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using testsupport::Bytes;
using testsupport::RecordBuilder;
using testsupport::operator+;

struct Outcome {
  int status;  // as waitpid gives it
  std::string out, err;
};

class Dump {
 public:
  Dump() {
    char dir[] = "/tmp/attrlog-dump-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  ~Dump() {
    for (char const* f : {"/in", "/out", "/err"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  Outcome operator()(Bytes const& stream) const {
    std::ofstream(dir_ + "/in", std::ios::binary)
        .write(reinterpret_cast<char const*>(stream.data()), long(stream.size()));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string const in = dir_ + "/in";
    char* argv[] = {const_cast<char*>(QUORVANE_ATTRLOG_DUMP), const_cast<char*>(in.c_str()),
                    nullptr};
    pid_t pid;
    Outcome run{-1, "", ""};
    int const spawned = posix_spawn(&pid, QUORVANE_ATTRLOG_DUMP, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0) return run;
    EXPECT_EQ(waitpid(pid, &run.status, 0), pid);
    run.out = read("/out");
    run.err = read("/err");
    return run;
  }

 private:
  std::string read(char const* name) const {
    std::ifstream f(dir_ + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  std::string dir_;
};

// A child creation with a name, a transaction marker, a text chunk and a bool:
// each decoded by its kind.
Bytes smallStream(std::set<std::size_t>& boundaries) {
  Bytes const records[] = {
      RecordBuilder({{3, 0}, 262, 1, 0, 151, 0}).str("ls-1").u64(5).bytes(),
      RecordBuilder({{3, 0}, 262, 0, 8, 152, 0}).u32(0).u32(0).bytes(),
      RecordBuilder({{5, 1}, 258, 1, 0, 0, 0}).chunk(4, 0, "vni1").bytes(),
      RecordBuilder({{5, 1}, 268, 0, 1, 0, 0}).u8(1).bytes(),
  };
  Bytes stream;
  boundaries = {0};
  for (Bytes const& r : records) {
    stream = stream + r;
    boundaries.insert(stream.size());
  }
  return stream;
}

// What a failure must say: the offset, and nothing of a sanitizer.

// "malformed at offset <digits>: " somewhere in the text.
bool namesAnOffset(std::string const& text) {
  std::string const lead = "malformed at offset ";
  for (auto at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    std::size_t end = at + lead.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at + lead.size() && text.compare(end, 2, ": ") == 0) return true;
  }
  return false;
}

void expectCleanEnd(Outcome const& run, std::string const& what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(WIFSIGNALED(run.status)) << "signal " << WTERMSIG(run.status) << "\n" << run.err;
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("runtime error"), std::string::npos) << run.err;
  if (WEXITSTATUS(run.status) != 0) {
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_TRUE(namesAnOffset(run.err)) << run.err;
  }
}

TEST(AttrLogIo, TheDumpCommandPrintsEveryRecordAndSurvivesEveryTruncationAndBitFlip) {
  Dump dump;
  std::set<std::size_t> boundaries;
  Bytes const stream = smallStream(boundaries);

  Outcome const whole = dump(stream);
  expectCleanEnd(whole, "whole");
  EXPECT_EQ(WEXITSTATUS(whole.status), 0) << whole.err;
  for (char const* line : {
           "record 0 at offset 0, 22 bytes: entityId 0x3 (low 3, high 0), attrId 262, "
           "payloadUnsized 1, fixedSize 0, recordTag 151, reserved 0",
           "child creation: name 'ls-1', child id 0x5",
           "transaction marker 0 (transactionBegin), argument 0",
           "entityId 0x100000005 (low 5, high 1), attrId 258",
           "text chunk of 4 at 0: 'vni1'",
           "attrId 268, payloadUnsized 0, fixedSize 1, recordTag 0",
           "byte 1",
           "4 records",
       })
    EXPECT_NE(whole.out.find(line), std::string::npos) << line << "\nin\n" << whole.out;

  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    Outcome const run = dump(Bytes(stream.begin(), stream.begin() + long(cut)));
    expectCleanEnd(run, "cut at " + std::to_string(cut));
    EXPECT_EQ(WEXITSTATUS(run.status) == 0, boundaries.count(cut) == 1) << "cut at " << cut;
  }
  for (std::size_t bit = 0; bit < 8 * stream.size(); ++bit) {
    Bytes flipped = stream;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << bit % 8);
    expectCleanEnd(dump(flipped), "bit " + std::to_string(bit) + " flipped");
  }
}

} // namespace
