// The collection operations beyond the attribute table: the argument lists of
// additions, the key errors, what a find-or-create does with an existing member,
// and the value collection `intf`.
#include "Generic.h"

namespace qvgen {
namespace {

// A keyed collection, with the key and a full argument list of its i-th new member.
struct Collection {
  char const* type;
  char const* attr;
  Zol::AttributeId id;
  char const* keyName;
  G (*key)(int i);
  G (*args)(World&, int i);
};

G nameKey(int i) { return name(("k" + std::to_string(i)).c_str()); }
G addressKey(int i) {
  return eth(Zol::format("02:00:00:00:00:%02x", unsigned(i)).charPtr());
}

Collection const collections[] = {
    {"Status", "logicalSwitch", 262, "name", nameKey,
     [](World&, int i) { return list({nameKey(i)}); }},
    {"Status", "vtep", 263, "name", nameKey,
     [](World& w, int i) { return list({nameKey(i), gi(w.pg)}); }},
    {"Status", "intfStatus", 264, "name", nameKey, [](World&, int i) { return list({nameKey(i)}); }},
    {"Status", "portGroup", 265, "name", nameKey, [](World&, int i) { return list({nameKey(i)}); }},
    {"IntfStatus", "portGroupSegment", 276, "name", nameKey,
     [](World&, int i) { return list({nameKey(i), nullptr}); }},
    {"PortGroupSegment", "vmEntry", 258, "address", addressKey,
     [](World&, int i) { return list({addressKey(i), str("vm")}); }},
    {"VtepRole", "vtepHostNic", 387, "name", nameKey,
     [](World&, int i) { return list({nameKey(i), ip("10.0.0.9/24")}); }},
    {"LogicalSwitch", "role", 261, "name", nameKey,
     [](World& w, int i) { return list({nameKey(i), gi(w.pg)}); }},
};

void PrintTo(Collection const& c, std::ostream* os) { *os << c.type << "." << c.attr; }

class Collections : public ::testing::TestWithParam<Collection> {
 protected:
  Collection const& c = GetParam();
  World w;
  G g = w.interfaceOf(c.type);
  Events events{g};

  G run(std::uint32_t code, GC index = nullptr, G value = nullptr) {
    return op(g, c.id, code, std::move(index), std::move(value));
  }
  std::string refusal(std::uint32_t code, GC index, G value) {
    return failure([&] { run(code, std::move(index), std::move(value)); });
  }
  // The argument list of the i-th member with one more entry, or one fewer.
  G longer(int i) {
    G l = c.args(w, i);
    auto entries = static_cast<GenericIf::List const*>(
        l->voidPtrIs(Zol::Ptr<Zol::ZolType const>(GenericIf::List::_fwkType())))->entries();
    std::vector<G> more;
    for (auto const& e : entries) more.push_back(e.value);
    more.push_back(str("extra"));
    return list(more);
  }
};

TEST_P(Collections, AdditionReadsItsArgumentListInOrder) {
  std::string const noList = "type: Zol::GenericIf::List_";
  EXPECT_EQ(refusal(Op::write, nullptr, nullptr), noList);
  EXPECT_EQ(refusal(Op::write, nullptr, c.key(1)), noList);
  EXPECT_EQ(refusal(Op::write, nullptr, list({})), std::string("type: ") + c.keyName);
  EXPECT_EQ(refusal(Op::write, nullptr, list({nullptr})), std::string("type: ") + c.keyName);
  EXPECT_EQ(refusal(Op::write, nullptr, longer(1)), std::string("unknown argument: ") + c.attr);
  EXPECT_EQ(refusal(Op::write, c.key(1), c.args(w, 1)), std::string("index: ") + c.attr);
  EXPECT_EQ(refusal(Op::write, c.key(1), nullptr), std::string("index: ") + c.attr)
      << "the index is refused before the value is looked at";
  EXPECT_EQ(rep(run(Op::contains, c.key(1))), "false") << "a refused addition adds nothing";
  EXPECT_TRUE(events.take().empty());
}

TEST_P(Collections, KeyComesFromTheIndex) {
  for (std::uint32_t code : {0x0u, 0x3u, 0x81u})
    EXPECT_EQ(refusal(code, nullptr, nullptr), std::string("type: ") + c.keyName) << code;
  // A key of another type fails in that interface's own conversion.
  G wrongKey = c.keyName == std::string("name") ? str("k1") : name("k1");
  EXPECT_EQ(refusal(Op::read, wrongKey, nullptr).rfind("type: ", 0), 0u);
}

TEST_P(Collections, CountAndVersionIgnoreTheIndex) {
  std::string const before = rep(run(Op::memberCount));
  std::string const version = rep(run(Op::version));
  EXPECT_EQ(rep(run(Op::version)), version);
  EXPECT_EQ(rep(run(Op::memberCount, c.key(9))), before);
  run(Op::write, nullptr, c.args(w, 1));
  EXPECT_EQ(rep(run(Op::memberCount, c.key(9))), std::to_string(std::stoul(before) + 1));
  EXPECT_NE(rep(run(Op::version)), version);
}

TEST_P(Collections, AbsentKeyIsNoError) {
  EXPECT_EQ(run(Op::read, c.key(7)), nullptr);
  EXPECT_EQ(rep(run(Op::contains, c.key(7))), "false");
  EXPECT_EQ(run(Op::del, c.key(7)), nullptr);
  EXPECT_TRUE(events.take().empty()) << "removing an absent member tells no one";
}

TEST_P(Collections, MembersAddedAndRemovedAreAnnounced) {
  G added = run(Op::write, nullptr, c.args(w, 1));
  EXPECT_EQ(entityOf(run(Op::write, nullptr, c.args(w, 1))), entityOf(added))
      << "find-or-create returns the member it has";
  G removed = run(Op::del, c.key(1));
  EXPECT_EQ(entityOf(removed), entityOf(added));
  std::string const event = std::to_string(c.id) + " " + rep(c.key(1));
  EXPECT_EQ(events.take(), (std::vector<std::string>{event, event}));
}

TEST_P(Collections, ConstInterfaceReadsButRefusesChanges) {
  run(Op::write, nullptr, c.args(w, 1));
  G k = w.interfaceOf(c.type, true);
  G member = op(k, c.id, Op::read, c.key(1));
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(member->isConst());
  EXPECT_EQ(rep(op(k, c.id, Op::contains, c.key(1))), "true");
  EXPECT_NE(op(k, c.id, Op::memberCount), nullptr);
  EXPECT_NE(op(k, c.id, Op::version), nullptr);
  EXPECT_EQ(failure([&] { op(k, c.id, Op::del, c.key(1)); }),
            "const: attempting to modify a const instance");
}

INSTANTIATE_TEST_SUITE_P(EveryCollection, Collections, ::testing::ValuesIn(collections),
                         [](auto const& info) {
                           return std::string(info.param.type) + "_" + info.param.attr;
                         });

// The further arguments after the key, each named in its own error.
TEST(CollectionArguments, EntityPointerMayBeNullButNotMissing) {
  World w;
  G status = w.interfaceOf("Status");
  EXPECT_EQ(failure([&] { write(status, "vtep", list({name("v1")})); }), "type: portGroup");
  G vtep = write(status, "vtep", list({name("v1"), nullptr}));
  EXPECT_EQ(read(vtep, "portGroup"), nullptr);
  EXPECT_EQ(failure([&] { write(status, "vtep", list({name("v2"), gi(w.pg), name("x")})); }),
            "unknown argument: vtep");
  G segment = w.interfaceOf("PortGroupSegment");
  EXPECT_EQ(failure([&] { write(segment, "vmEntry", list({eth("02:00:00:00:00:01")})); }),
            "type: vmName");
  EXPECT_EQ(failure([&] { write(segment, "vmEntry", list({eth("02:00:00:00:00:01"), nullptr})); }),
            "type: vmName");
}

TEST(CollectionArguments, ExistingMemberTakesTheSettableArgument) {
  World w;
  G segment = w.interfaceOf("PortGroupSegment");
  G vm = gi(w.vm);
  Events segmentEvents(segment), vmEvents(vm);
  G found = write(segment, "vmEntry", list({eth("00:50:56:00:00:01"), str("renamed")}));
  EXPECT_EQ(entityOf(found), entityOf(vm));
  EXPECT_EQ(w.vm->vmName(), "renamed");
  EXPECT_TRUE(segmentEvents.take().empty()) << "no membership event for an existing member";
  EXPECT_EQ(vmEvents.take(), std::vector<std::string>{"259"});

  G vtep = w.interfaceOf("VtepRole");
  write(vtep, "vtepHostNic", list({name("nic"), ip("10.7.7.7/8")}));
  EXPECT_EQ(w.nic->ipAddr(), Pilvo::IpAddrWithMask::fromText("10.7.7.7/8"));
}

TEST(CollectionArguments, FindOrCreateErrorsPassThrough) {
  World w;
  G intf = w.interfaceOf("IntfStatus");
  EXPECT_EQ(failure([&] { write(intf, "portGroupSegment", list({name("seg"), nullptr})); }),
            "name in use");
}

TEST(ValueCollection, KeyFromIndexFlagFromValue) {
  World w;
  G vm = gi(w.vm);
  Events events(vm);
  auto run = [&](std::uint32_t code, GC index, G value = nullptr) {
    return op(vm, 265, code, std::move(index), std::move(value));
  };
  w.vm->intfIs("off", false);
  events.take();
  EXPECT_EQ(rep(run(Op::read, str("off"))), "false");
  EXPECT_EQ(rep(run(Op::read, str("absent"))), "false");
  EXPECT_EQ(rep(run(Op::contains, str("off"))), "true");
  EXPECT_EQ(rep(run(Op::contains, str("absent"))), "false");

  EXPECT_EQ(failure([&] { run(Op::write, nullptr, flag(true)); }), "type: zol_index");
  EXPECT_EQ(failure([&] { run(Op::write, str("on"), nullptr); }), "type: intf");
  EXPECT_EQ(failure([&] { run(Op::write, str("on"), str("true")); }).rfind("type: ", 0), 0u)
      << "the flag must be a bool";
  EXPECT_EQ(failure([&] { run(Op::write, str("on"), list({flag(true)})); }).rfind("type: ", 0),
            0u)
      << "no argument list is read";

  EXPECT_EQ(run(Op::write, str("on"), flag(true)), nullptr);
  EXPECT_EQ(run(Op::write, str("on"), flag(true)), nullptr);
  EXPECT_EQ(rep(run(Op::memberCount, str("ignored"))), "2");
  EXPECT_EQ(rep(run(Op::del, str("absent"))), "false");
  EXPECT_EQ(rep(run(Op::del, str("on"))), "true");
  EXPECT_EQ(events.take(), (std::vector<std::string>{"265 'on'", "265 'on'"}))
      << "an unchanged flag and an absent key tell no one";
}

} // namespace
} // namespace qvgen
