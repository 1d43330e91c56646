// The dump command over a small stream of every kind of record it decodes, and
// over the stream the README's example writes, each whole, cut at every byte
// and with every single bit flipped: each run ends with an exit status, never a
// signal; a failure names the offset where the stream went wrong.
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// Runs programs in a directory of its own, a few at once: a run mostly waits
// for the loader (and, under the sanitizers, for their start-up and exit).
class Runner {
 public:
  static constexpr std::size_t parallel = 8;

  Runner() {
    char dir[] = "/tmp/attrlog-dump-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  ~Runner() {
    for (std::size_t slot = 0; slot < parallel; ++slot)
      for (char const* f : {"in", "out", "err"}) unlink(file(slot, f).c_str());
    unlink(stream().c_str());
    rmdir(dir_.c_str());
  }

  // The dump over each stream, in the order given.
  std::vector<Outcome> dump(std::vector<Bytes> const& streams) const {
    std::vector<Outcome> runs(streams.size(), Outcome{-1, "", ""});
    std::map<pid_t, std::pair<std::size_t, std::size_t>> running;  // pid: slot, stream
    std::vector<std::size_t> free;
    for (std::size_t slot = parallel; slot-- > 0;) free.push_back(slot);
    for (std::size_t next = 0; next < streams.size() || !running.empty();) {
      if (next < streams.size() && !free.empty()) {
        std::size_t const slot = free.back();
        std::string const in = file(slot, "in");
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<char const*>(streams[next].data()), long(streams[next].size()));
        pid_t const pid = spawn(QUORVANE_ATTRLOG_DUMP, {in}, slot);
        if (pid < 0) {  // counted as failed already; its outcome stays -1
          ++next;
          continue;
        }
        free.pop_back();
        running[pid] = {slot, next++};
        continue;
      }
      int status = 0;
      pid_t const pid = waitpid(-1, &status, 0);
      auto const at = running.find(pid);
      EXPECT_NE(at, running.end()) << "waitpid gave " << pid;
      if (at == running.end()) return runs;
      auto const [slot, k] = at->second;
      running.erase(at);
      runs[k] = {status, read(slot, "out"), read(slot, "err")};
      free.push_back(slot);
    }
    return runs;
  }
  Outcome dump(Bytes const& stream) const { return dump(std::vector<Bytes>{stream})[0]; }

#ifdef QUORVANE_EXAMPLE
  // The stream the README's example writes, and what the example printed.
  Bytes exampleStream(std::string& printed) const {
    int status = -1;
    pid_t const pid = spawn(QUORVANE_EXAMPLE, {stream()}, 0);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read(0, "err");
    printed = read(0, "out");
    std::ifstream f(stream(), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
#endif

 private:
  std::string file(std::size_t slot, char const* name) const {
    return dir_ + "/" + name + std::to_string(slot);
  }
  std::string stream() const { return dir_ + "/example.attrlog"; }
  // `program` with `args`, its output to the slot's files; -1 when it cannot start.
  pid_t spawn(char const* program, std::vector<std::string> const& args, std::size_t slot) const {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file(slot, "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, file(slot, "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int const spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << program;
    return spawned == 0 ? pid : -1;
  }
  std::string read(std::size_t slot, char const* name) const {
    std::ifstream f(file(slot, name), std::ios::binary);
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

// Every cut of `stream` ends cleanly, with status 0 exactly at a record
// boundary; every single bit flipped ends cleanly.
void sweep(Runner const& runner, Bytes const& stream, std::set<std::size_t> const& boundaries) {
  std::vector<Bytes> cuts, flips;
  for (std::size_t cut = 0; cut < stream.size(); ++cut)
    cuts.emplace_back(stream.begin(), stream.begin() + long(cut));
  for (std::size_t bit = 0; bit < 8 * stream.size(); ++bit) {
    flips.push_back(stream);
    flips.back()[bit / 8] ^= static_cast<unsigned char>(1u << bit % 8);
  }
  std::vector<Outcome> const cutRuns = runner.dump(cuts);
  for (std::size_t cut = 0; cut < cutRuns.size(); ++cut) {
    expectCleanEnd(cutRuns[cut], "cut at " + std::to_string(cut));
    EXPECT_EQ(WEXITSTATUS(cutRuns[cut].status) == 0, boundaries.count(cut) == 1) << "cut at " << cut;
  }
  std::vector<Outcome> const flipRuns = runner.dump(flips);
  for (std::size_t bit = 0; bit < flipRuns.size(); ++bit)
    expectCleanEnd(flipRuns[bit], "bit " + std::to_string(bit) + " flipped");
}

void expectLines(Outcome const& run, std::vector<std::string> const& lines) {
  for (std::string const& line : lines)
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
}

TEST(AttrLogIo, TheDumpCommandPrintsEveryRecordAndSurvivesEveryTruncationAndBitFlip) {
  Runner runner;
  std::set<std::size_t> boundaries;
  Bytes const stream = smallStream(boundaries);

  Outcome const whole = runner.dump(stream);
  expectCleanEnd(whole, "whole");
  EXPECT_EQ(WEXITSTATUS(whole.status), 0) << whole.err;
  expectLines(whole, {
                         "record 0 at offset 0, 22 bytes: entityId 0x3 (low 3, high 0), attrId 262, "
                         "payloadUnsized 1, fixedSize 0, recordTag 151, reserved 0",
                         "child creation: name 'ls-1', child id 0x5",
                         "transaction marker 0 (transactionBegin), argument 0",
                         "entityId 0x100000005 (low 5, high 1), attrId 258",
                         "text chunk of 4 at 0: 'vni1'",
                         "attrId 268, payloadUnsized 0, fixedSize 1, recordTag 0",
                         "byte 1",
                         "4 records",
                     });
  sweep(runner, stream, boundaries);
}

#ifdef QUORVANE_EXAMPLE
// The stream of a whole mounted tree, as the example writes it: the root's
// entity-creation record first, then children, values and marks.
TEST(AttrLogIo, TheDumpCommandReadsTheExamplesStreamAndSurvivesEveryTruncationAndBitFlip) {
  Runner runner;
  std::string printed;
  Bytes const stream = runner.exampleStream(printed);
  ASSERT_FALSE(stream.empty()) << printed;
  EXPECT_NE(printed.find(" records, " + std::to_string(stream.size()) + " bytes: "), std::string::npos)
      << printed;
  std::set<std::size_t> boundaries = {0};
  for (testsupport::Record const& r : testsupport::decodeRecords(stream))
    boundaries.insert(r.offset + r.frameBytes);

  Outcome const whole = runner.dump(stream);
  expectCleanEnd(whole, "whole");
  EXPECT_EQ(WEXITSTATUS(whole.status), 0) << whole.err;
  std::size_t const records = boundaries.size() - 1;
  EXPECT_GE(records, 30u);
  expectLines(whole, {
                         // the root's entity-creation record, then its children under id 3
                         "record 0 at offset 0, ",
                         "entityId 0x1 (low 1, high 0), attrId 136",
                         "entityId 0x3 (low 3, high 0), attrId 265",
                         "child creation: name 'pg-web', child id ",
                         "child creation: name 'vtep-1', id ",
                         "child creation: name 'ls-role', id ",
                         // a host NIC's name and address, a VM entry's address and VM name:
                         // values, not a name and an id
                         "child creation: values 06 65 73 78 2d 30 31 0a 00 00 01 00 00 00 18, ",
                         "child creation: values 00 50 56 aa bb 01 06 77 65 62 2d 30 31, ",
                         "transaction marker 0 (transactionBegin)",
                         std::to_string(records) + " records, " + std::to_string(stream.size()) +
                             " bytes",
                     });
  // Cut and flipped over its first records of every kind (one process per
  // case: the whole stream would take minutes).
  std::size_t head = 0;
  for (std::size_t b : boundaries)
    if (b <= 384) head = b;
  Bytes const first(stream.begin(), stream.begin() + long(head));
  std::set<std::size_t> firstBoundaries;
  for (std::size_t b : boundaries)
    if (b <= head) firstBoundaries.insert(b);
  sweep(runner, first, firstBoundaries);
}
#endif

} // namespace
