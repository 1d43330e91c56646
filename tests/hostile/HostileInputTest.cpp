#include "hostile/Receiver.h"

namespace hostile {
namespace {

TEST(HostileInput, ThePeersStreamLeavesBEqualToAAndSound) {
  withoutLeak([] {
    Receiver r;
    EXPECT_EQ(r.take(peer().bytes), peer().records.size() - 1);
    EXPECT_EQ(r.state(), peer().boundaries.back().state);
    EXPECT_EQ(r.audit(), std::vector<std::string>{});
    EXPECT_EQ(r.b.out->queued(), 0u) << "B writes nothing back";
  });
}

} // namespace
} // namespace hostile
