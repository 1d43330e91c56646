// The fuzz target's seed corpus: one file per record of the sweep's stream
// (every record kind), each led by the byte that picks the apply path, the
// same records on the re-announce path, and the whole stream once. Written to
// $QUORVANE_FUZZ_CORPUS, else to fuzz-corpus in the build directory.
#include "hostile/Receiver.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hostile {
namespace {

TEST(HostileInput, TheFuzzSeedCorpusHoldsARecordOfEveryKind) {
  char const* env = std::getenv("QUORVANE_FUZZ_CORPUS");
  std::filesystem::path const dir = env && *env ? env : QUORVANE_FUZZ_CORPUS_DEFAULT;
  std::filesystem::create_directories(dir);
  PeerStream const s = testsupport::peerStream(true);
  std::size_t written = 0;
  auto write = [&](std::string const& name, std::uint8_t path, Bytes const& bytes) {
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.put(char(path));
    f.write(reinterpret_cast<char const*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good()) << (dir / name);
    ++written;
  };
  for (std::size_t i = 0; i + 1 < s.records.size(); ++i) {
    Bytes const one(s.bytes.begin() + long(s.records[i]), s.bytes.begin() + long(s.records[i + 1]));
    write("record-" + std::to_string(i), 0, one);
    write("reannounce-" + std::to_string(i), 1, one);
  }
  write("stream", 0, s.bytes);
  EXPECT_EQ(written, 2 * (s.records.size() - 1) + 1);
}

} // namespace
} // namespace hostile
