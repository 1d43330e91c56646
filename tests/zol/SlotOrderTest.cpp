// The framework bases declare their virtual operations in the documented slot
// order, with nothing in between: classes built against the documented layout
// rely on each operation's place.
#include <Zol/Entity>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// The slot of a virtual member function: under the Itanium C++ ABI a pointer to
// a virtual member holds one plus the slot's byte offset in the virtual table.
template <class F>
std::ptrdiff_t slotOf(F f) {
  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t words[2];
  std::memcpy(words, &f, sizeof f);
  EXPECT_EQ(words[0] % std::ptrdiff_t(sizeof(void*)), 1) << "not a virtual member";
  return (words[0] - 1) / std::ptrdiff_t(sizeof(void*));
}

using Zol::Entity;
using Zol::PtrInterface;

// Six operations, then the two destructor slots (6 and 7); the derived bases'
// own operations follow at once.
TEST(SlotOrder, PtrInterfaceEndsWithItsDestructors) {
  EXPECT_EQ(slotOf(&PtrInterface::hasNotificationActiveIs), 0);
  EXPECT_EQ(slotOf(&PtrInterface::zolAuditErrors), 1);
  EXPECT_EQ(slotOf(&PtrInterface::auditErrors), 2);
  EXPECT_EQ(slotOf(&PtrInterface::isNondestructingIs), 3);
  EXPECT_EQ(slotOf(&PtrInterface::zeroReferencesIs), 4);
  EXPECT_EQ(slotOf(&PtrInterface::fwkType), 5);
  EXPECT_EQ(slotOf(&Entity::name), 8);
  EXPECT_EQ(slotOf(&PtrInterface::NotifieeConst::zolReactor), 8);
  EXPECT_EQ(slotOf(&PtrInterface::NotifieeConst::actsm), 28);
}

} // namespace
