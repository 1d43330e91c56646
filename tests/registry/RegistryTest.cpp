// The type registry of a library loaded with the introspection reactor active:
// the declaration at load, the type objects behind the accessors, the attribute
// cache, entity creation from attribute-log input and by name, the factories and
// the text forms of values.
#include "LoadLog.h"

#include "registry/TextForms.h"

#include <Zol/Exception>
#include <Zol/NboAttrLog>
#include <Zol/TextForm>

#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string_view>

namespace {

// What load left, taken before any test runs (the executable is initialised
// after every library it loads). Reading queries() asks for the reactor once more.
std::vector<std::string> const logAtLoad = Zol::TypeLog::lines();
// Has to stay above the next line, whose call of global() counts as one more request. Variables of
// one source file are initialised in the order they are defined, so swapping the two would make
// this 2 where the test expects 1.
unsigned const reactorRefsAtLoad = Zol::IntrospectionReactor::globalRefs();
unsigned const reactorQueriesAtLoad = Zol::IntrospectionReactor::global()->queries();

// Allocations of one size, counted while a test watches: the entity classes'
// sizes tell an entity from whatever else a call allocates.
std::size_t watchedSize = 0;
// A watched size of 0 means that no watch is on. Both are plain variables without a lock, so a
// count is exact only while a single thread allocates.
unsigned watchedAllocations = 0;

} // namespace

// Replaces the global operator new of the whole program, which is why the unnamed namespace is
// closed around it. The array form ends up here too, as by default it calls this one.
void* operator new(std::size_t n) {
  // Without the test for 0, a request for 0 bytes made while no watch is on would be counted.
  if (watchedSize != 0 && n == watchedSize) ++watchedAllocations;
  // malloc(0) may return null, which would be taken for exhausted memory here, while operator new
  // has to return a real pointer even for 0 bytes.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: the compiler would take free() after the replaced new for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call this form when it knows the size of the object. Both forms must free(), as
// the memory came from malloc().
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Quorvane;
using qvreg::startupOrder;
using qvreg::TypeRow;
using Zol::Name;
using Zol::Ptr;

// Watches one allocation size for as long as it lives. The state is global, so only one may exist
// at a time: a second would restart the count, and its end would switch off the first.
class AllocationsOfSize {
 public:
  explicit AllocationsOfSize(std::size_t size) {
    watchedSize = size;
    watchedAllocations = 0;
  }
  // Being in the destructor, this ends the watch also when a failed ASSERT or an exception leaves
  // the scope early.
  ~AllocationsOfSize() { watchedSize = 0; }
  // A copy would switch the watch off when destroyed, while the first object still relies on it.
  AllocationsOfSize(AllocationsOfSize const&) = delete;
  AllocationsOfSize& operator=(AllocationsOfSize const&) = delete;
  // Reads the running count, so it can be asked while the watch is still on.
  unsigned count() const { return watchedAllocations; }
};

// Returns the text of the Zol::Exception that f throws, copied before the exception is gone.
// Anything else thrown passes through and fails the test, and a call that throws nothing gives a
// text that no expected message equals.
std::string what(std::function<void()> const& f) {
  try {
    f();
  } catch (Zol::Exception const& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// ---- Registration at load --------------------------------------------------------

TEST(RegistrationAtLoad, DeclaresTheSchemaAsTheGoldenLog) {
  std::string const difference = qvreg::firstDifference(logAtLoad, qvreg::goldenLog());
  EXPECT_EQ(difference, "");
  // The comparison above would still pass if the log and the golden file had lost the same lines;
  // these fixed counts would not.
  EXPECT_EQ(qvreg::linesStartingWith(logAtLoad, "defNoninstantiatingAttr ").size(), 84u);
  EXPECT_EQ(qvreg::linesStartingWith(logAtLoad, "attrIs ").size(), 13u);
}

// The first accessor of start-up carries the run; the nested accessor calls and
// the attempt at the end of start-up stop at the guard without asking for the reactor.
TEST(RegistrationAtLoad, RunsOnceAndLaterAttemptsAskNothing) {
  EXPECT_EQ(reactorRefsAtLoad, 1u);
  EXPECT_EQ(reactorQueriesAtLoad, 1u);
}

// ---- Accessors and type objects ----------------------------------------------------

TEST(Accessors, AfterLoadReturnTheSameObjectAndCallNothing) {
  // Both readings are taken before the loop, so only the accessor calls lie between them and the
  // comparisons at the end.
  unsigned const refs = Zol::IntrospectionReactor::globalRefs();
  std::size_t const logged = Zol::TypeLog::lines().size();
  for (TypeRow const& t : startupOrder()) {
    Zol::ZolType* first = t.accessor();
    EXPECT_NE(first, nullptr) << t.name;
    EXPECT_EQ(t.accessor(), first) << t.name;
  }
  EXPECT_EQ(Zol::IntrospectionReactor::globalRefs(), refs);
  EXPECT_EQ(Zol::TypeLog::lines().size(), logged);
}

TEST(TypeObjects, ShortNameBaseNodeAndDeclaredDescription) {
  qvreg::expectEachTypeObjectOnce();
  for (TypeRow const& t : startupOrder()) {
    SCOPED_TRACE(t.name);
    Zol::ZolType* type = t.accessor();
    EXPECT_EQ(type->qualifiedName(), (std::string("Quorvane::") + t.name).c_str());
    EXPECT_TRUE(type->isNondestructing());
    std::uint32_t const generic = Zol::ZolType::hasGenericIfSupportFlag;
    if (t.base) {
      // An entity type must state the sizeof of its class in this build, so the expected value
      // comes from the row. Rows of enumerations hold 0, hence the literal 4 below.
      EXPECT_EQ(type->size(), t.size);
      // The whole word is compared, so a flag too many fails as well as one missing.
      EXPECT_EQ(type->typeFlags().word, Zol::ZolType::isEntityFlag | generic);
    } else {
      EXPECT_EQ(type->size(), 4u);
      EXPECT_EQ(type->typeFlags().word,
                Zol::ZolType::isValueFlag | Zol::ZolType::isEnumTypeFlag | generic);
    }
  }
  // The role subclasses are announced in the order the registration fetches them.
  std::vector<Zol::ZolType*> roles;
  for (Ptr<Zol::ZolType> const& d : PortGroupRole::_fwkType()->derivedTypes())
    roles.push_back(d.ptr());
  // This is not start-up order, in which StandardRole and VtepRole come before LogicalSwitchRole.
  // Changing the order in which the registration fetches the accessors changes this list.
  EXPECT_EQ(roles, (std::vector<Zol::ZolType*>{LogicalSwitchRole::_fwkType(),
                                               StandardRole::_fwkType(), VtepRole::_fwkType()}));
}

// One entity of each class with the accessor that must answer for it.
std::vector<std::pair<Ptr<Zol::Entity>, qvreg::Accessor>> oneOfEach() {
  auto pg = Zol::makePtr<PortGroup>(Name("pg"));
  auto intf = Zol::makePtr<IntfStatus>(Name("intf"));
  auto ls = Zol::makePtr<LogicalSwitch>(Name("ls"));
  // The segment takes its interface as a raw pointer and does not count it. The vector returned
  // holds both, so the owner stays alive as long as the caller keeps the vector.
  auto seg = Zol::makePtr<PortGroupSegment>(Name("seg"), pg, intf.ptr());
  return {
      {pg, PortGroup::_fwkType},
      {intf, IntfStatus::_fwkType},
      {ls, LogicalSwitch::_fwkType},
      {seg, PortGroupSegment::_fwkType},
      {Zol::makePtr<Status>(Name("status")), Status::_fwkType},
      {Zol::makePtr<PortGroupRole>(Name("role"), vtep), PortGroupRole::_fwkType},
      {Zol::makePtr<StandardRole>(Name("std")), StandardRole::_fwkType},
      {Zol::makePtr<VtepRole>(Name("vr"), pg), VtepRole::_fwkType},
      {Zol::makePtr<LogicalSwitchRole>(Name("lsr"), pg, ls.ptr()), LogicalSwitchRole::_fwkType},
      {Zol::makePtr<VtepHostNic>(Name("nic"), Pilvo::IpAddrWithMask(1, 8)), VtepHostNic::_fwkType},
      {Zol::makePtr<VmEntry>(Pilvo::EthAddr({2, 0, 0, 0, 0, 1}), "vm", seg.ptr()),
       VmEntry::_fwkType},
  };
}

TEST(TypeObjects, EachEntityAnswersWithItsOwnAccessor) {
  // The entities are held as plain Zol::Entity pointers, so the answer has to come from the
  // object's own class and not from the type of the pointer.
  for (auto const& [entity, accessor] : oneOfEach())
    EXPECT_EQ(entity->fwkType(), accessor()) << accessor()->entityName();
}

// ---- Attribute cache --------------------------------------------------------------

TEST(AttributeCache, EachTypesOwnDescriptorsInStartupOrder) {
  // With 0, no type counts as looked up before the declaration, so the only null entries allowed
  // are those under zolNboAttrLogSaForMsgChannel.
  qvreg::expectCache(0);
  std::vector<std::size_t> counts;
  for (schema::Type const& t : qvreg::startupTypes())
    if (!t.isEnum) counts.push_back(t.cache.size());
  // Enumerations have no entries and are left out. The eleven counts add up to 102, the total that
  // expectCache checks.
  EXPECT_EQ(counts, (std::vector<std::size_t>{13, 4, 2, 6, 5, 6, 8, 14, 7, 23, 14}));
}

// ---- newEntity from attribute-log input ----------------------------------------------

// An entity-creation record built byte by byte: big-endian numbers, texts as a
// LEB128 length and the bytes, references as 8-byte ids the input knows.
class Record {
 public:
  Record& text(std::string_view s) {
    std::size_t n = s.size();
    // Seven bits go into each byte, lowest first, with the top bit set while more follow. A length
    // of 200 is 0xc8: the first byte is 0x48 | 0x80 = 0xc8 with 1 left over, the second is 0x01.
    // Testing at the end of the loop makes an empty text still write its one length byte, 0.
    do {
      std::uint8_t b = n & 0x7f;
      n >>= 7;
      bytes_.push_back(n ? b | 0x80 : b);
    } while (n);
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Record& u32(std::uint32_t v) { return number(v, 4); }
  Record& raw(std::initializer_list<std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  // Null writes the id 0. Ids use both words, each with its valid bit.
  Record& ref(Zol::Entity* e) {
    std::uint64_t id = 0;
    if (e) {
      // The counter is raised before use, so the first reference gets 0x0000000100010001 and the
      // second 0x0000000200010001. An entity referred to twice is registered under two ids.
      id = (std::uint64_t(++refs_) << 32) | 0x10001;
      demux_->entityIs(Zol::EntityId::of(id), e);
    }
    return number(id, 8);
  }
  // Feeds what has been collected and then forgets it, so a second call feeds nothing twice. The
  // result refers to a member, so the Record must outlive its use.
  Ptr<Zol::NboAttrLog::In> const& input() {
    in_->feed(bytes_.data(), bytes_.size());
    bytes_.clear();
    return in_;
  }

 private:
  Record& number(std::uint64_t v, int width) {
    // For a width of 4 the shifts are 24, 16, 8 and 0, highest byte first. The shift must be
    // signed: it ends the loop at -8, which an unsigned one could never reach.
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
      bytes_.push_back(std::uint8_t(v >> shift));
    return *this;
  }
  // Must be declared before demux_, which is made from it: members are initialised in the order of
  // their declaration.
  Ptr<Zol::NboAttrLog::In> in_ = Zol::NboAttrLog::In::make();
  Ptr<Zol::NboAttrLog::Demuxer> demux_ = Zol::NboAttrLog::Demuxer::make(in_);
  std::vector<std::uint8_t> bytes_;
  unsigned refs_ = 0;
};

// Reads one record through the type object; the record must be read to its end
// and the entity must be new: detached, its only reference the one returned.
template <class T>
Ptr<T> created(Record& record, Zol::PtrInterface* ownerArgument = nullptr) {
  // Only a reference to the record's own input is taken, so it adds nothing to any count.
  Ptr<Zol::NboAttrLog::In> const& in = record.input();
  Ptr<Zol::Entity> e = T::_fwkType()->newEntity(in, Zol::BitSet(0x5), 7, ownerArgument);
  EXPECT_EQ(in->held(), 0u) << "bytes left unread";
  auto* t = dynamic_cast<T*>(e.ptr());
  EXPECT_NE(t, nullptr) << "not of the type read";
  if (!t) return nullptr;
  // Checked while e alone holds the entity; the pointer built for the return value adds a second
  // reference until e is gone.
  EXPECT_EQ(t->references(), 1u);
  EXPECT_EQ(t->parentRaw(), nullptr);
  return Ptr<T>(t);
}

TEST(NewEntityFromInput, NameOnlyTypesReadTheirName) {
  Record r1, r2, r3, r4, r5;
  EXPECT_EQ(created<Status>(r1.text("root"))->entityName(), "root");
  EXPECT_EQ(created<IntfStatus>(r2.text("vmnic0"))->entityName(), "vmnic0");
  EXPECT_EQ(created<PortGroup>(r3.text("pg-1"))->entityName(), "pg-1");
  EXPECT_EQ(created<LogicalSwitch>(r4.text("ls-1"))->entityName(), "ls-1");
  Ptr<StandardRole> role = created<StandardRole>(r5.text(std::string(200, 's')));
  EXPECT_EQ(role->entityName(), std::string(200, 's').c_str());
  // The record holds nothing but a name, so the role's type has to come from the class itself.
  EXPECT_EQ(role->type(), standard);
}

TEST(NewEntityFromInput, PortGroupRoleReadsNameThenType) {
  // These are all the values of the enumeration; the first one beyond them, 3, is refused in a
  // later test.
  for (std::uint32_t type : {0u, 1u, 2u}) {
    Record r;
    Ptr<PortGroupRole> role = created<PortGroupRole>(r.text("role").u32(type));
    EXPECT_EQ(role->entityName(), "role");
    EXPECT_EQ(role->type(), PortGroupRoleType(type));
  }
}

TEST(NewEntityFromInput, VtepHostNicReadsItsAddressAfterTheName) {
  Record r;
  Ptr<VtepHostNic> nic = created<VtepHostNic>(r.text("nic").u32(0x0a000102).u32(24));
  EXPECT_EQ(nic->entityName(), "nic");
  EXPECT_EQ(nic->ipAddr(), Pilvo::IpAddrWithMask(0x0a000102, 24));
}

// References are read in constructor order; an owner comes from the input, not
// from the operation's own object argument; only counted references add a count.
TEST(NewEntityFromInput, ReferencesInConstructorOrder) {
  auto pg = Zol::makePtr<PortGroup>(Name("pg"));
  auto intf = Zol::makePtr<IntfStatus>(Name("intf"));
  auto ls = Zol::makePtr<LogicalSwitch>(Name("ls"));
  // A decoy: it is passed as the operation's object argument below, and neither the segment nor
  // the VM entry may take it for its owner.
  auto otherOwner = Zol::makePtr<IntfStatus>(Name("other"));

  Record vr;
  vr.text("vtep").ref(pg.ptr());
  // Read after the record is filled, so that any reference taken by registering the entity with
  // the input is already in the baseline. The other baselines in this test are taken at the same
  // point.
  std::uint32_t const pgRefs = pg->references();
  Ptr<VtepRole> vtepRole = created<VtepRole>(vr);
  EXPECT_EQ(vtepRole->entityName(), "vtep");
  EXPECT_EQ(vtepRole->type(), vtep);
  EXPECT_EQ(vtepRole->portGroup().ptr(), pg.ptr());
  EXPECT_EQ(pg->references(), pgRefs + 1);
  vtepRole = nullptr;
  EXPECT_EQ(pg->references(), pgRefs);

  Record sr;
  sr.text("seg").ref(pg.ptr()).ref(intf.ptr());
  std::uint32_t const intfRefs = intf->references();
  Ptr<PortGroupSegment> seg = created<PortGroupSegment>(sr, otherOwner.ptr());
  EXPECT_EQ(seg->entityName(), "seg");
  EXPECT_EQ(seg->portGroup().ptr(), pg.ptr());
  EXPECT_EQ(seg->intfStatus(), intf.ptr());
  EXPECT_EQ(intf->references(), intfRefs);
  // The segment knows its interface, but the interface does not know the segment: reading a record
  // sets the back pointer and leaves the owner's collection alone.
  EXPECT_EQ(intf->portGroupSegment(Name("seg")), nullptr) << "entered in its owner";

  Record lr;
  lr.text("lsr").ref(pg.ptr()).ref(ls.ptr());
  Ptr<LogicalSwitchRole> lsRole = created<LogicalSwitchRole>(lr);
  EXPECT_EQ(lsRole->type(), vxlan);
  EXPECT_EQ(lsRole->portGroup().ptr(), pg.ptr());
  EXPECT_EQ(lsRole->logicalSwitch(), ls.ptr());

  Record er;
  // The hardware address is six bare bytes with no length before them, unlike the text that
  // follows.
  er.raw({0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}).text("web-01").ref(seg.ptr());
  std::uint32_t const segRefs = seg->references();
  Ptr<VmEntry> entry = created<VmEntry>(er, otherOwner.ptr());
  // A VM entry is identified by its address, so its entity name stays empty.
  EXPECT_EQ(entry->entityName(), "");
  EXPECT_EQ(entry->address(), Pilvo::EthAddr({0x00, 0x50, 0x56, 0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(entry->vmName(), "web-01");
  EXPECT_EQ(entry->portGroupSegment(), seg.ptr());
  EXPECT_EQ(seg->references(), segRefs);
  EXPECT_EQ(seg->vmEntry(entry->address()), nullptr) << "entered in its owner";
}

TEST(NewEntityFromInput, NullReferencesAreNoError) {
  Record er;
  // A null reference still takes its place in the record, as eight zero bytes; leaving it out
  // would make the input too short.
  Ptr<VmEntry> entry = created<VmEntry>(er.raw({1, 2, 3, 4, 5, 6}).text("vm").ref(nullptr));
  EXPECT_EQ(entry->vmName(), "vm");
  EXPECT_EQ(entry->portGroupSegment(), nullptr);

  Record sr;
  Ptr<PortGroupSegment> seg = created<PortGroupSegment>(sr.text("s").ref(nullptr).ref(nullptr));
  EXPECT_EQ(seg->portGroup(), nullptr);
  EXPECT_EQ(seg->intfStatus(), nullptr);
}

// A reference of the wrong class stops the read at once: what follows stays
// unread, no entity is allocated and every reference read is released.
TEST(NewEntityFromInput, WrongClassIsRefusedAtOnceAndLeaksNothing) {
  auto pg = Zol::makePtr<PortGroup>(Name("pg"));
  auto intf = Zol::makePtr<IntfStatus>(Name("intf"));
  auto seg = Zol::makePtr<PortGroupSegment>(Name("seg"), nullptr, nullptr);
  auto stdRole = Zol::makePtr<StandardRole>(Name("std"));
  struct Case {
    char const* what;
    qvreg::Accessor type;
    std::size_t size;
    std::function<void(Record&)> fill;
    std::size_t unread;  // bytes after the refused reference
  };
  // In the second case the first of two references is refused, so the 8-byte id after it stays
  // unread. In the other cases the refused reference is the last thing in the record, which leaves
  // 0.
  Case const cases[] = {
      {"VtepRole with an IntfStatus as port group", VtepRole::_fwkType, sizeof(VtepRole),
       [&](Record& r) { r.text("v").ref(intf.ptr()); }, 0},
      {"PortGroupSegment with an IntfStatus as port group", PortGroupSegment::_fwkType,
       sizeof(PortGroupSegment), [&](Record& r) { r.text("s").ref(intf.ptr()).ref(intf.ptr()); },
       8},
      {"PortGroupSegment with a PortGroup as interface status", PortGroupSegment::_fwkType,
       sizeof(PortGroupSegment), [&](Record& r) { r.text("s").ref(pg.ptr()).ref(pg.ptr()); }, 0},
      {"LogicalSwitchRole with a StandardRole as logical switch", LogicalSwitchRole::_fwkType,
       sizeof(LogicalSwitchRole),
       [&](Record& r) { r.text("l").ref(pg.ptr()).ref(stdRole.ptr()); }, 0},
      {"VmEntry with an IntfStatus as segment", VmEntry::_fwkType, sizeof(VmEntry),
       [&](Record& r) { r.raw({1, 2, 3, 4, 5, 6}).text("vm").ref(intf.ptr()); }, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Record record;
    c.fill(record);
    Ptr<Zol::NboAttrLog::In> const& in = record.input();
    // Taken once the record is filled and fed, so the comparison at the end sees only what
    // newEntity itself took and did not give back.
    std::vector<std::uint32_t> const before = {pg->references(), intf->references(),
                                               seg->references(), stdRole->references()};
    // Starts after the test's own preparations, so they are not counted. The count is read before
    // the vectors of the last comparison are allocated.
    AllocationsOfSize entities(c.size);
    try {
      c.type()->newEntity(in, Zol::BitSet(), 0, nullptr);
      ADD_FAILURE() << "accepted";
    } catch (Zol::AttrLogEntityException const& e) {
      EXPECT_STREQ(e.what(), "Entity is the wrong type");
      EXPECT_TRUE(e.ids().empty());
    }
    EXPECT_EQ(in->held(), c.unread);
    EXPECT_EQ(entities.count(), 0u);
    EXPECT_EQ((std::vector<std::uint32_t>{pg->references(), intf->references(),
                                          seg->references(), stdRole->references()}),
              before);
  }
}

TEST(NewEntityFromInput, RoleTypeOutOfRangeRaisesBeforeAllocating) {
  {
    // A control for the loop below: a valid role must be counted once, or the zeros expected there
    // would prove nothing about allocation.
    Record r;
    AllocationsOfSize roles(sizeof(PortGroupRole));
    created<PortGroupRole>(r.text("r").u32(2));
    EXPECT_EQ(roles.count(), 1u) << "the allocation watch sees no entity";
  }
  // 3 is the first value past the last enumerator, 2. 0xffffffff is -1 when taken as a signed
  // number, so a check of the upper bound alone on a signed value would let it pass.
  for (std::uint32_t type : {3u, 0xffffffffu}) {
    Record r;
    AllocationsOfSize roles(sizeof(PortGroupRole));
    Ptr<Zol::NboAttrLog::In> const& in = r.text("r").u32(type).input();
    // The message is the bare name of the enumeration, the same as for a text that names none of
    // its values.
    EXPECT_EQ(what([&] { PortGroupRole::_fwkType()->newEntity(in, Zol::BitSet(), 0, nullptr); }),
              "PortGroupRoleType");
    EXPECT_EQ(roles.count(), 0u);
  }
}

// ---- newEntity by name ---------------------------------------------------------------

template <class T>
bool isA(Zol::Entity* e) {
  // A null pointer gives false, as dynamic_cast of null is null.
  return dynamic_cast<T*>(e) != nullptr;
}

TEST(NewEntityByName, RootInterfaceStatusAndPortGroupIgnoreTheDirectory) {
  auto dir = Zol::makePtr<Zol::Dir>(Name("dir"));
  struct Case {
    qvreg::Accessor type;
    bool (*isOfType)(Zol::Entity*);
  };
  Case const cases[] = {
      {Status::_fwkType, isA<Status>},
      {IntfStatus::_fwkType, isA<IntfStatus>},
      {PortGroup::_fwkType, isA<PortGroup>},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.type()->entityName().str());
    Ptr<Zol::Entity> e = c.type()->newEntity(Name("made"), dir.ptr());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(c.isOfType(e.ptr()));
    EXPECT_EQ(e->entityName(), "made");
    EXPECT_EQ(e->references(), 1u);
    EXPECT_EQ(e->parentRaw(), nullptr);
    // The directory was passed in, yet it gains no reference and the entity above has no parent.
    EXPECT_EQ(dir->references(), 1u);
  }
}

// Even types whose factory or record needs no more than a name, such as StandardRole and
// LogicalSwitch, are refused here, and so are the two enumerations.
TEST(NewEntityByName, TheOtherTypesKeepTheFrameworksAnswer) {
  for (qvreg::Accessor type :
       {PortGroupSegment::_fwkType, VmEntry::_fwkType, PortGroupRole::_fwkType,
        StandardRole::_fwkType, VtepRole::_fwkType, LogicalSwitchRole::_fwkType,
        VtepHostNic::_fwkType, LogicalSwitch::_fwkType, _fwkType_FTStatus,
        _fwkType_PortGroupRoleType})
    EXPECT_THROW(type()->newEntity(Name("x"), nullptr), Zol::InternalException)
        << type()->entityName();
}

// ---- Factories ----------------------------------------------------------------------

template <class T>
void expectDetached(Ptr<T> const& e, char const* name) {
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->entityName(), name);
  // The entity is passed by const reference, so this check adds no count of its own and 1 means
  // the caller's pointer alone.
  EXPECT_EQ(e->references(), 1u);
  EXPECT_EQ(e->parentRaw(), nullptr);
}

TEST(Factories, MakeDetachedEntitiesFromTheirArguments) {
  expectDetached(statusFactory(Name("s")), "s");
  expectDetached(intfStatusFactory(Name("i")), "i");
  expectDetached(portGroupFactory(Name("p")), "p");
  Ptr<StandardRole> role = standardRoleFactory(Name("r"));
  expectDetached(role, "r");
  EXPECT_EQ(role->type(), standard);

  auto pg = portGroupFactory(Name("pg"));
  auto intf = intfStatusFactory(Name("intf"));
  Ptr<PortGroupSegment> seg = portGroupSegmentFactory(Name("seg"), pg, intf.ptr());
  expectDetached(seg, "seg");
  EXPECT_EQ(seg->portGroup().ptr(), pg.ptr());
  EXPECT_EQ(seg->intfStatus(), intf.ptr());
  // One reference is the local pg and the other the segment's. The interface stays at 1, because
  // the segment holds its owner without counting it.
  EXPECT_EQ(pg->references(), 2u);
  EXPECT_EQ(intf->references(), 1u);
  EXPECT_EQ(intf->portGroupSegment(Name("seg")), nullptr) << "entered in its owner";

  Pilvo::EthAddr const address({0, 0x0c, 0x29, 1, 2, 3});
  Ptr<VmEntry> entry = vmEntryFactory(address, "vm-7", seg.ptr());
  expectDetached(entry, "");
  EXPECT_EQ(entry->address(), address);
  EXPECT_EQ(entry->vmName(), "vm-7");
  EXPECT_EQ(entry->portGroupSegment(), seg.ptr());
  EXPECT_EQ(seg->references(), 1u);
  EXPECT_EQ(seg->vmEntry(address), nullptr) << "entered in its owner";
}

TEST(Factories, AcceptANullPortGroupAndOwner) {
  Ptr<PortGroupSegment> seg = portGroupSegmentFactory(Name("seg"), nullptr, nullptr);
  expectDetached(seg, "seg");
  EXPECT_EQ(seg->portGroup(), nullptr);
  EXPECT_EQ(seg->intfStatus(), nullptr);
  Ptr<VmEntry> entry = vmEntryFactory(Pilvo::EthAddr(), "", nullptr);
  expectDetached(entry, "");
  EXPECT_EQ(entry->portGroupSegment(), nullptr);
}

// ---- Text forms ----------------------------------------------------------------------

TEST(TextForms, EnumerationValuesPrintQuoted) {
  EXPECT_EQ(valueToStrep(ftStandby), "'ftStandby'");
  // Nine letters and two quotes; the quotes are part of the text form.
  EXPECT_EQ(valueToStrep(ftStandby).size(), 11u);
  EXPECT_EQ(valueToStrep(ftDisabled), "'ftDisabled'");
  // A number without an enumerator prints as the type name with the number. That form is for
  // reading only: a later test shows it refused when read back.
  EXPECT_EQ(valueToStrep(FTStatus(7)), "'FTStatus(7)'");
  EXPECT_EQ(valueToStrep(vtep), "'vtep'");
  EXPECT_EQ(valueToStrep(vxlan), "'vxlan'");
  EXPECT_EQ(valueToStrep(PortGroupRoleType(3)), "'PortGroupRoleType(3)'");
}

TEST(TextForms, EnumerationTextsReadBackToTheirValue) {
  // The null pointer only selects the overload by its type.
  for (FTStatus v : {ftDisabled, ftActive, ftStandby})
    EXPECT_EQ(Zol::strepToValue(valueToStrep(v), static_cast<FTStatus*>(nullptr)), v);
  for (PortGroupRoleType v : {standard, vtep, vxlan})
    EXPECT_EQ(Zol::strepToValue(valueToStrep(v), static_cast<PortGroupRoleType*>(nullptr)), v);

  Zol::String8 const text("'ftActive' rest");
  Zol::String8::IteratorConst pos(text, 0);
  EXPECT_EQ(sequenceToValue(pos, pos.end(), static_cast<FTStatus*>(nullptr)), ftActive);
  // The quoted word takes columns 0 to 9, so reading stops at 10, on the space. sequenceToValue
  // leaves the rest to its caller, where strepToValue refuses it.
  EXPECT_EQ(pos.position(), 10);
}

TEST(TextForms, TextThatIsNoValuesNameOrHasJunkIsRefused) {
  auto ft = [](char const* text) {
    return what([&] { Zol::strepToValue(Zol::String8(text), static_cast<FTStatus*>(nullptr)); });
  };
  auto role = [](char const* text) {
    return what(
        [&] { Zol::strepToValue(Zol::String8(text), static_cast<PortGroupRoleType*>(nullptr)); });
  };
  // Columns count from 0, so the x after the ten characters of 'ftActive' stands at 10. In the
  // next line a single trailing space is junk too.
  EXPECT_EQ(ft("'ftActive'x"), "junk at column 10 deserializing 'ftActive'x");
  EXPECT_EQ(role("'vtep' "), "junk at column 6 deserializing 'vtep' ");
  // Names are matched with their case, so neither this nor the all-lowercase ftactive is found.
  EXPECT_EQ(role("'VXLAN'"), "PortGroupRoleType");
  EXPECT_EQ(ft("'ftactive'"), "FTStatus");
  EXPECT_EQ(ft("'FTStatus(7)'"), "FTStatus");
}

// Turns a text into a counted reference; the null Ptr<T>* carries the class wanted.
template <class T>
Ptr<T> reference(Zol::String8 const& text) {
  return Zol::strepToValue(text, static_cast<Ptr<T>*>(nullptr));
}

// Writes the text under the static class T of the pointer, which may be a base of the entity's
// real class.
template <class T>
Zol::String8 textOf(Ptr<T> const& e) {
  return Zol::valueToStrepOfRawPtr(e.ptr(), typeid(T));
}

// Each of the eleven reference forms resolves a text of its own class.
template <class T>
bool readsBack(Ptr<Zol::Entity> const& e) {
  // An entity that is not a T passes without a check, so any entity can be tried against any
  // class. One that derives from T is checked: a VtepRole is read back both as VtepRole and as
  // PortGroupRole.
  auto* t = dynamic_cast<T*>(e.ptr());
  return !t || reference<T>(Zol::valueToStrepOfRawPtr(t, typeid(T))).ptr() == t;
}

TEST(TextForms, EachEntityReferenceReadsBack) {
  for (auto const& [entity, accessor] : oneOfEach()) {
// Makes one expectation for each class in the entity list, so each entity of oneOfEach is tried
// against all of them. It uses the loop's own variables and therefore is defined only inside it.
#define QUORVANE_READS_BACK(T) \
  EXPECT_TRUE(readsBack<T>(entity)) << #T << " from " << accessor()->entityName();
    QUORVANE_ENTITY_TYPES(QUORVANE_READS_BACK)
#undef QUORVANE_READS_BACK
  }
}

TEST(TextForms, ASubclassPassesTheClassTestAndABaseIsRefused) {
  auto pg = Zol::makePtr<PortGroup>(Name("pg"));
  auto vtepRole = Zol::makePtr<VtepRole>(Name("vr"), pg);
  auto lsRole = Zol::makePtr<LogicalSwitchRole>(Name("lsr"), pg, nullptr);
  EXPECT_EQ(reference<PortGroupRole>(textOf(vtepRole)).ptr(), vtepRole.ptr());
  EXPECT_EQ(reference<PortGroupRole>(textOf(lsRole)).ptr(), lsRole.ptr());

  auto stdRole = Zol::makePtr<StandardRole>(Name("std"));
  Zol::String8 const text = textOf(stdRole);
  // A refused conversion has already found the entity, so the count must come back to this value
  // afterwards.
  std::uint32_t const refs = stdRole->references();
  // Unlike what(), this catches only ConversionException, so the class of the error is checked
  // along with its text.
  auto conversionError = [](std::function<void()> const& f) {
    try {
      f();
    } catch (Zol::ConversionException const& e) {
      return std::string(e.what());
    }
    return std::string("no conversion error");
  };
  EXPECT_EQ(conversionError([&] { reference<VtepRole>(text); }),
            "cannot convert '" + text.str() + "' to Quorvane::VtepRole");
  EXPECT_EQ(stdRole->references(), refs);
  // Read from within a longer text, the error names the reference alone.
  Zol::String8 const longer = Zol::String8("x ") + text + " y";
  // Starts at 2, just past the leading "x ", on the first character of the reference.
  Zol::String8::IteratorConst pos(longer, 2);
  EXPECT_EQ(conversionError([&] {
              Zol::sequenceToValue(pos, pos.end(), static_cast<Ptr<VtepRole>*>(nullptr));
            }),
            "cannot convert '" + text.str() + "' to Quorvane::VtepRole");
  // The refusal also holds for a class that is not related to the entity's own.
  EXPECT_THROW(reference<PortGroup>(textOf(vtepRole)), Zol::ConversionException);
}

// Names come unchecked from attribute-log input: any bytes at all.
TEST(TextForms, MembersWithRandomNamesReadBack) {
  // Fixed seeds give the same names on each run, as the standard defines the sequence of mt19937,
  // so a failing member can be found again.
  for (unsigned seed : {11u, 12u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto status = Zol::makePtr<Status>(Name(std::string("st'\\")));
    for (int i = 0; i < 300; ++i) {
      // Lengths run from 0 to 15, so the empty name and repeated names can come up. The check
      // holds for them too, as it asks only for the entity that portGroupIs returned.
      std::string name(random() % 16, '\0');
      // About three characters in four are any byte, zero included; the rest come from the quote,
      // backslash, hash and slash, which plain random bytes would rarely produce.
      for (char& c : name) c = random() % 4 ? char(random() % 256) : "'\\#/"[random() % 4];
      Ptr<PortGroup> pg = status->portGroupIs(Name(name));
      Zol::String8 const text = textOf(pg);
      EXPECT_EQ(reference<PortGroup>(text).ptr(), pg.ptr()) << "member " << i << ": " << text;
      // Leaves the whole test at the first failure, the second seed included, instead of reporting
      // hundreds of members.
      if (HasFailure()) return;
    }
  }
}

TEST(TextForms, ATextThatDenotesNoEntityIsNull) {
  Zol::String8 dead;
  {
    // The only reference ends with this block, so the text kept in dead outlives its entity.
    // Reading it must give null, not a pointer to freed memory.
    auto gone = Zol::makePtr<PortGroup>(Name("gone"));
    dead = textOf(gone);
  }
  for (Zol::String8 const& text : {dead, Zol::String8("'no such entity'"), Zol::String8("''")})
    EXPECT_EQ(reference<PortGroup>(text), nullptr) << text;
}

TEST(TextForms, JunkAfterAReferenceReleasesIt) {
  auto pg = Zol::makePtr<PortGroup>(Name("pg"));
  Zol::String8 const text = textOf(pg) + "x";
  // The x is the last character, so its column, counted from 0, is the size less 1.
  EXPECT_EQ(what([&] { reference<PortGroup>(text); }),
            "junk at column " + std::to_string(text.size() - 1) + " deserializing " + text.str());
  // By the time the junk is found the reference has been resolved, so it must be given up as the
  // exception leaves; only the local pg remains.
  EXPECT_EQ(pg->references(), 1u);
}

} // namespace
