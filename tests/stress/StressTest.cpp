// A randomised stress over a whole tree. Reactors of every class (weak and
// strong, registered or not, active or not) and generic interfaces with
// observers and live iterators act on the tree from inside their handlers, to
// a bounded depth, with the operations of Stress.h; among them the stream
// adapters of the entities on a few attribute-log connections, their child
// adapters (creators, detachers, the type objects' attachment, remounts),
// their flow-outs, and the connections' close. Each seed ends with every
// connection closed and every counted object released: no demultiplexer is
// left, the live-object count is back where it started and LeakSanitizer has
// nothing to report.
//
// The stress keeps what it holds only as counted pointers or through the
// library's weak mechanisms, never as a raw pointer that may outlive its
// object, so whatever reads freed memory is the library's fault.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <typeinfo>
#include <unordered_set>

#include "Stress.h"
#include "attrlog/Adapters.h"
#include "entities/Traits.h"
#include "generic/Generic.h"
#include "registry/SchemaTables.h"

#include <VmwareVI/Status>
#include <Zol/Expect>
#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

namespace qvstress {

// --- Configuration --------------------------------------------------------------

namespace {

std::vector<std::string> split(char const* text) {
  std::vector<std::string> parts;
  std::stringstream in(text ? text : "");
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

int opIndex(std::string const& name) {
  for (int i = 0; i < static_cast<int>(Op::count); ++i)
    if (name == opNames[i]) return i;
  std::fprintf(stderr, "QUORVANE_STRESS_OPS: no operation '%s'\n", name.c_str());
  std::abort();
}

} // namespace

Config const& Config::get() {
  static Config const config = [] {
    Config c{};
    c.seeds = {1, 2, 3, 5, 8, 13, 21, 34};
    if (auto seeds = split(std::getenv("QUORVANE_STRESS_SEEDS")); !seeds.empty()) {
      c.seeds.clear();
      for (auto const& s : seeds) c.seeds.push_back(static_cast<std::uint32_t>(std::stoul(s)));
    }
    char const* steps = std::getenv("QUORVANE_STRESS_STEPS");
    c.steps = steps ? std::atoi(steps) : 5000;
    auto ops = split(std::getenv("QUORVANE_STRESS_OPS"));
    bool const only = !ops.empty() && ops.front()[0] != '-';
    for (bool& e : c.enabled) e = !only;
    for (auto const& o : ops) {
      if (o[0] == '-')
        c.enabled[opIndex(o.substr(1))] = false;
      else
        c.enabled[opIndex(o)] = true;
    }
    char const* trace = std::getenv("QUORVANE_STRESS_TRACE");
    c.trace = trace && *trace == '1';
    return c;
  }();
  return config;
}

namespace {

using namespace Quorvane;
using qvgen::G;
using qvgen::Record;
using qvtest::Recorder;
using Zol::Ptr;
using EntityPtr = Ptr<Zol::Entity>;
using Reactor = Zol::PtrInterface::NotifieeConst;
using GOp = Zol::GenericIf::AttributeOp;
using schema::Kind;
using Sa = Zol::Entity::ZolNboAttrLogSa;
using Zol::StreamAdapter;
using Zol::NboAttrLog::Endpoint;
using FlowOut = Zol::NboAttrLog::FlowOut;

// --- Type lists -------------------------------------------------------------------

// Calls f.operator()<T>() for every T of a type list.
template <template <class...> class L, class... Ts, class F>
void forEachType(L<Ts...>*, F&& f) {
  (f.template operator()<Ts>(), ...);
}
template <class List, class F>
void forEachType(F&& f) {
  forEachType(static_cast<List*>(nullptr), std::forward<F>(f));
}

template <class A, class B>
struct JoinT;
template <template <class...> class L, class... As, class... Bs>
struct JoinT<L<As...>, L<Bs...>> {
  using type = L<As..., Bs...>;
};

// The random source of one seed; the same seed gives the same run.
struct Rng {
  std::mt19937 engine;
  int operator()(int n) { return n <= 0 ? 0 : static_cast<int>(engine() % unsigned(n)); }
  bool chance(int n) { return (*this)(n) == 0; }
};

// Runs act.operator()<T>() for one T of List, picked among those for which fits
// holds; false when none fits.
template <class List, class Fits, class Act>
bool oneOf(Rng& rng, Fits&& fits, Act&& act) {
  int n = 0;
  forEachType<List>([&]<class T>() { n += fits.template operator()<T>() ? 1 : 0; });
  if (!n) return false;
  int j = rng(n);
  forEachType<List>([&]<class T>() {
    // Nothing is looked at after act, which may have let go of what fits tests.
    if (j >= 0 && fits.template operator()<T>() && j-- == 0) act.template operator()<T>();
  });
  return true;
}

// --- Per-type parts, from the shared test tables ----------------------------------

// The value collection, shaped like the child collections of Traits.h.
struct Intfs {
  static constexpr char const* label = "VmEntry_intf";
  using Owner = VmEntry;
  using Member = VmEntry::ZolIntf;
  using Key = Zol::String8;
  using Map = Zol::HashMap<Member, Key, bool>;
  static Ptr<Member> make(Owner& o, Key const& k) { return o.newIntf(k, true); }
  static bool is(Owner& o, Key const& k) {
    o.intfIs(k, k.size() % 2 == 0);
    return true;
  }
  static Ptr<Member> find(Owner const& o, Key const& k) { return o.intf(k); }
  static bool del(Owner& o, Key const& k) { return o.intfDel(k); }
  static bool delAt(Owner& o, Map::Iterator& it) { return o.intfDel(it); }
  static void delAll(Owner& o) { o.intfDelAll(); }
  static void notify(Owner& o, Key const& k) { o.intfNotify(k); }
  static Map const& map(Owner const& o) { return o.intfCollection(); }
};

using Collections = JoinT<qvtest::AllCollections, ::testing::Types<Intfs>>::type;

// The owner back-pointer setters of the collections that have one (see ownerOf).
void ownerIs(PortGroupSegment& m, IntfStatus* o) { m.intfStatusIs(o); }
void ownerIs(VmEntry& m, PortGroupSegment* o) { m.portGroupSegmentIs(o); }
void ownerIs(LogicalSwitchRole& m, LogicalSwitch* o) { m.logicalSwitchIs(o); }

// The child attributes, one row each: the shared test traits of the collection
// or contained entity (label, id, its members or its field), the owner class,
// and the creator and detacher of the owner's adapter, whose signature gives
// the owner adapter and child classes.
template <class F>
struct CreatorOf;
template <class R, class O, class B, class C, class... A>
struct CreatorOf<Ptr<R> (O::*)(B, Ptr<C> const&, A...)> {
  using OwnerSa = O;
  using Child = C;
};

template <class T, class O, auto Creator, auto Detacher>
struct ChildAttr {
  static constexpr char const* label = T::label;
  static constexpr Zol::AttributeId id = T::id;
  using Owner = O;
  using OwnerSa = typename CreatorOf<decltype(Creator)>::OwnerSa;
  using Child = typename CreatorOf<decltype(Creator)>::Child;
  static constexpr auto creator = Creator;
  static constexpr auto detacher = Detacher;

  // The attribute on the owner's type object.
  static Ptr<Zol::ZolAttr const> attr() {
    for (auto const& a : Owner::_fwkType()->attributeQ().items())
      if (a->id() == id && a->isInstantiating()) return a;
    return nullptr;
  }
  // The owner's children under the attribute.
  static std::vector<Ptr<Child>> children(Owner const& o) {
    std::vector<Ptr<Child>> found;
    if constexpr (requires { T::map(o); }) {
      for (typename T::Map::IteratorConst it(&T::map(o)); it.ptr(); it.advance())
        found.emplace_back(const_cast<Child*>(it.ptr()));
    } else if (T::field(o)) {
      found.push_back(T::field(o));
    }
    return found;
  }
};

#define QVSTRESS_CHILD(Traits, O, x)                                                              \
  ChildAttr<qvtest::Traits, O, &O::ZolNboAttrLogSa::x##NboAttrLogAdapterIs,                        \
            &O::ZolNboAttrLogSa::x##NboAttrLogAdapterDel>
using ChildAttrs = ::testing::Types<
    QVSTRESS_CHILD(VCenterSessionStatus, Status, vCenterSessionStatus),
    QVSTRESS_CHILD(VShieldSessionStatus, Status, vShieldSessionStatus),
    QVSTRESS_CHILD(SoapStatus, Status, soapStatus), QVSTRESS_CHILD(RestStatus, Status, restStatus),
    QVSTRESS_CHILD(LogicalSwitches, Status, logicalSwitch), QVSTRESS_CHILD(Vteps, Status, vtep),
    QVSTRESS_CHILD(IntfStatuses, Status, intfStatus), QVSTRESS_CHILD(PortGroups, Status, portGroup),
    QVSTRESS_CHILD(Vs, Status, vs), QVSTRESS_CHILD(Segments, IntfStatus, portGroupSegment),
    QVSTRESS_CHILD(VmEntries, PortGroupSegment, vmEntry),
    QVSTRESS_CHILD(HostNics, VtepRole, vtepHostNic), QVSTRESS_CHILD(LsRoles, LogicalSwitch, role)>;
#undef QVSTRESS_CHILD

// The kind of an attribute, from the flag words the type object was given.
std::optional<Kind> kindOf(Zol::ZolAttr const& a) {
  for (Kind k :
       {Kind::plain, Kind::ctorSetter, Kind::ctorValue, Kind::ctorRef, Kind::ref, Kind::owner,
        Kind::valueCollection, Kind::name, Kind::collection, Kind::contained}) {
    auto const f = schema::kindFlags(k);
    if (a.flags().first == f.first && a.flags().second == f.second) return k;
  }
  return std::nullopt;
}

// The attributes of a type (its base's copies included) of the given kinds.
std::vector<Zol::ZolAttr*> attributesOf(Zol::ZolType const* type,
                                        std::initializer_list<Kind> kinds) {
  std::vector<Zol::ZolAttr*> found;
  if (!type) return found;
  for (auto const& a : type->attributeQ().items()) {
    auto const k = kindOf(*a);
    if (k && std::find(kinds.begin(), kinds.end(), *k) != kinds.end()) found.push_back(a.ptr());
  }
  return found;
}

bool derivesFrom(Zol::ZolType const* type, Zol::ZolType const* base) {
  for (; type; type = type->base())
    if (type == base) return true;
  return false;
}

// A random value of a value type; a type it does not know gets its default value.
G randomValue(Zol::ZolType const* t, Rng& rng) {
  static char const* const texts[] = {"", "a", "b", "a longer text than the inline room"};
  int const i = rng(4);
  if (t == Zol::Builtin<Zol::String8>::_fwkType()) return qvgen::valueIf(t, Zol::String8(texts[i]));
  if (t == Zol::Name::_fwkType()) return qvgen::valueIf(t, qvtest::makeKey<Zol::Name>(i));
  if (t == Zol::Builtin<bool>::_fwkType()) return qvgen::valueIf(t, i % 2 == 0);
  if (t == Zol::Builtin<unsigned int>::_fwkType()) return qvgen::valueIf(t, unsigned(i));
  if (t == Vxlan::VniOrNone::_fwkType())
    return qvgen::valueIf(t, i == 3 ? Vxlan::VniOrNone() : Vxlan::VniOrNone(std::uint32_t(i)));
  if (t == Pilvo::EthAddr::_fwkType()) return qvgen::valueIf(t, qvtest::makeKey<Pilvo::EthAddr>(i));
  if (t == Pilvo::IpAddrWithMask::_fwkType())
    return qvgen::valueIf(t, Pilvo::IpAddrWithMask(0x0a000000u + unsigned(i), 8u * unsigned(i)));
  if (t == _fwkType_FTStatus()) return qvgen::valueIf(t, static_cast<FTStatus>(i));
  if (t == VmwareVI::_fwkType_VmType())
    return qvgen::valueIf(t, static_cast<VmwareVI::VmType>(i % 3));
  return t->genericIf(static_cast<void const*>(nullptr), false);
}

// The short class name of an entity of the eleven types, else "other".
std::string className(Zol::Entity const& e) {
  std::string name = "other";
  forEachType<qvtest::AllEntityTypes>([&]<class E>() {
    if (typeid(e) == typeid(E)) name = qvtest::typeName<E>;
  });
  return name;
}

// An entity as the trace names it: class, name and address (to match a sanitizer report).
std::string label(Zol::Entity const* e) {
  if (!e) return "null";
  char at[24];
  std::snprintf(at, sizeof at, "@%p", static_cast<void const*>(e));
  return className(*e) + " '" + e->entityName().str() + "'" + at;
}

// The log every recorder of the stress writes; never freed, as a reactor the
// library failed to release would still write to it.
qvtest::Log& recorderLog() {
  static auto* log = new qvtest::Log;
  return *log;
}

// The call trace of the stream adapters; never freed, for the same reason.
std::vector<std::string>& adapterTrace() {
  static auto* trace = new std::vector<std::string>;
  return *trace;
}

// Saves a bookmark of the key type of collection attribute `a` in the flow-out,
// at its current attribute, unless one is held there; false for a key type it
// does not know.
bool bookmarkEnq(FlowOut& f, Zol::ZolAttr const& a) {
  if (f.hasBookmark()) return true;
  Zol::ZolType const* k = a.keyType();
  if (k == Zol::Name::_fwkType())
    Zol::NboAttrLog::zolFlowOutBookmarkEnq(&f, Zol::Name("at"));
  else if (k == Zol::Builtin<Zol::String8>::_fwkType())
    Zol::NboAttrLog::zolFlowOutBookmarkEnq(&f, Zol::String8("eth0"));
  else if (k == Pilvo::EthAddr::_fwkType())
    Zol::NboAttrLog::zolFlowOutBookmarkEnq(&f, qvtest::makeKey<Pilvo::EthAddr>(1));
  else
    return false;
  return true;
}

// Watches a port group whose references the stress wrote, weakly, so that the
// end of a seed finds each one still alive, however it is held, and breaks its
// role cycle.
class Tracker : public PortGroup::Notifiee {};

using qvgen::Walk;

// --- The stress -----------------------------------------------------------------

class Stress {
 public:
  explicit Stress(std::uint32_t seed) : config_(Config::get()) {
    rng_.engine.seed(seed);
    current = this;
  }
  ~Stress() { current = nullptr; }
  Stress(Stress const&) = delete;
  Stress& operator=(Stress const&) = delete;

  void run(int steps) {
    root_ = Zol::makePtr<Status>("root");
    for (std::size_t i = 0; i < sides_.size(); ++i) sides_[i] = connection(i);
    for (auto& e : channels_) e = Zol::MsgChannel::Constrainer::ZolEntry::make();
    StreamAdapter::callTraceDefaultIs(&adapterTrace());
    for (int i = 0; i < steps; ++i) {
      step();
      recorderLog().clear();
      // Kept a while: the adapterTrace operation makes a line traced lately raise.
      if (adapterTrace().size() > 64) adapterTrace().clear();
      std::erase_if(trackers_, [](Ptr<Tracker> const& t) { return !t->notifier(); });
    }
  }

  // Stops every handler, delivers what is held back, lets go of everything the
  // stress holds and breaks the role cycles of the port groups still alive.
  void finish() {
    quiet_ = true;
    StreamAdapter::callTraceFailureIs("");
    StreamAdapter::callTraceDefaultIs(nullptr);
    Zol::ActivitySm::deferAll(Zol::ActivitySm::Defer::off);
    Zol::ActivitySm::flush();
    // Adapters and flow-outs go in any order, before or after their connection.
    std::shuffle(adapters_.begin(), adapters_.end(), rng_.engine);
    std::shuffle(flowOuts_.begin(), flowOuts_.end(), rng_.engine);
    std::size_t const kept = std::size_t(rng_(int(adapters_.size()) + 1));
    while (adapters_.size() > kept) dropWhere(adapters_, [](Ptr<Sa> const&) { return true; });
    for (Endpoint& side : sides_) side.close();
    release(closed_);
    release(adapters_);
    release(flowOuts_);
    // Every connection is closed, those closed earlier only once, at the time:
    // no table may have taken an entry since.
    for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it)
      EXPECT_EQ(it->reactors(), 0u) << "a closed demultiplexer keeps entries";
    release(walks_);
    release(interfaces_);
    release(reactors_);
    for (std::size_t i = 0; i < trackers_.size(); ++i) {
      Ptr<Tracker> t = trackers_[i];
      if (auto* pg = dynamic_cast<PortGroup const*>(t->notifier()))
        Ptr<PortGroup>(const_cast<PortGroup*>(pg))->roleIs(nullptr);
    }
    release(held_);
    root_ = nullptr;
    release(trackers_);
    for (Endpoint& side : sides_) side = Endpoint();
    for (auto& e : channels_) e = nullptr;
    recorderLog().clear();
    adapterTrace().clear();
  }

  // The running stress: handlers act only through it, and only while it runs.
  static inline Stress* current = nullptr;

  // What a recorder's hook does: mark some handlers to throw, then maybe act on
  // its own notifier (alive while it notifies) or anywhere in the tree.
  template <class E>
  void inHandler(Recorder<E>* self, std::string const& call) {
    if (quiet_ || depth_ >= maxDepth) return;
    std::string const handler = call.substr(0, call.find('('));
    bool const mayThrowHere =
        handler != "onNotificationException" || enabled(Op::throwingExceptionHandler);
    if (rng_.chance(12) && mayThrowHere)
      self->throwIn.insert(handler);
    else if (rng_.chance(30) && enabled(Op::throwingExceptionHandler))
      self->throwIn.insert("onNotificationException");
    else if (rng_.chance(8))
      self->throwIn.clear();
    if (rng_.chance(3)) {
      auto const* e = dynamic_cast<Zol::Entity const*>(self->notifier());
      if (!e) return;
      // An entity in its destructor may be given temporary counts only; from
      // inside zeroReferencesIs a lasting one resurrects it.
      Zol::Entity const* outer = std::exchange(
          dying_, e->isBeingDestroyed() && handler != "onZeroReferences" ? e : dying_);
      EntityPtr own(const_cast<Zol::Entity*>(e));
      if (rng_.chance(4) && enabled(Op::letGo))
        entityOp(Op::letGo, std::move(own));
      else
        entityStep(std::move(own));
      dying_ = outer;
    } else if (rng_.chance(2)) {
      step();
    }
  }

  // What an observer does: act on the interface's entity, drop the interface
  // itself, or act anywhere.
  void inObserver(Zol::GenericIf& source) {
    if (quiet_ || depth_ >= maxDepth) return;
    EntityPtr e;
    if (auto* g = dynamic_cast<Zol::GenericIfEntity*>(&source)) e = g->entity();
    if (rng_.chance(6)) {
      trace("dropInterface (itself, from its observer)");
      dropWhere(interfaces_, [&](G const& g) { return g.ptr() == &source; });
    }
    if (e && rng_.chance(2)) {
      Zol::Entity const* outer = std::exchange(dying_, e->isBeingDestroyed() ? e.ptr() : dying_);
      entityStep(std::move(e));
      dying_ = outer;
    } else if (rng_.chance(2))
      step();
  }

 private:
  static constexpr int maxDepth = 4;
  static constexpr std::size_t maxHeld = 12, maxReactors = 24, maxInterfaces = 8, maxWalks = 8,
                               maxAdapters = 16, maxFlowOuts = 6, maxClosed = 3;

  struct Depth {
    explicit Depth(int& d) : d_(d) { ++d_; }
    ~Depth() { --d_; }
    int& d_;
  };

  // --- Choosing ---

  Op randomOp() {
    int total = 0;
    for (int i = 0; i < static_cast<int>(Op::count); ++i)
      if (config_.enabled[i]) total += opWeights[i];
    int r = rng_(total);
    for (int i = 0; i < static_cast<int>(Op::count); ++i) {
      if (!config_.enabled[i]) continue;
      if ((r -= opWeights[i]) < 0) return static_cast<Op>(i);
    }
    return Op::count;
  }

  // Every entity the stress reaches through what it holds: the root, the held
  // entities, the notifiers of its strong reactors and their collections' members.
  std::vector<EntityPtr> reachable() const {
    std::vector<EntityPtr> all;
    std::unordered_set<Zol::Entity const*> seen;
    auto add = [&](Zol::Entity* e) {
      if (e && seen.insert(e).second) all.emplace_back(e);
    };
    add(root_.ptr());
    for (auto const& h : held_) add(h.ptr());
    for (auto const& r : reactors_)
      if (!r->isWeakReference())
        add(const_cast<Zol::Entity*>(dynamic_cast<Zol::Entity const*>(r->notifier())));
    for (auto const& a : adapters_)
      if (!a->isWeakReference()) add(a->zolNotifierEntity());
    for (std::size_t i = 0; i < all.size(); ++i) {
      Zol::Entity* e = all[i].ptr();
      forEachType<Collections>([&]<class C>() {
        if constexpr (std::is_base_of_v<Zol::Entity, typename C::Member>) {
          if (auto* o = dynamic_cast<typename C::Owner*>(e))
            for (typename C::Map::IteratorConst it(&C::map(*o)); it.ptr(); it.advance())
              add(it.ptr());
        }
      });
    }
    return all;
  }

  // A reachable entity accepted by `fits`, or null.
  template <class Fits>
  EntityPtr pickWhere(Fits&& fits) {
    std::vector<EntityPtr> all = reachable();
    std::erase_if(all, [&](EntityPtr const& e) { return !fits(*e); });
    return all.empty() ? nullptr : all[rng_(static_cast<int>(all.size()))];
  }
  EntityPtr pick() {
    return pickWhere([](Zol::Entity const&) { return true; });
  }
  template <class T>
  Ptr<T> pickOf() {
    EntityPtr e = pickWhere([](Zol::Entity const& x) { return dynamic_cast<T const*>(&x); });
    return Ptr<T>(dynamic_cast<T*>(e.ptr()));
  }
  // Mostly a reachable entity of any class, sometimes null.
  EntityPtr pickOrNull() { return rng_.chance(4) ? nullptr : pick(); }

  // --- Keeping ---

  void track(Ptr<PortGroup> const& pg) {
    if (!pg || pg->isBeingDestroyed()) return;
    for (auto const& t : trackers_)
      if (t->notifier() == pg.ptr()) return;
    auto t = Zol::makePtr<Tracker>();
    t->isRegisteredNotifieeIs(true);
    t->notifierIs(Ptr<Zol::PtrInterface const>(pg));
    t->isWeakReferenceIs(true);
    trackers_.push_back(std::move(t));
  }

  // Adds to a bounded pool; a full pool lets a random old one go first.
  template <class T>
  void keepIn(std::vector<T>& pool, T item, std::size_t bound) {
    if (pool.size() >= bound)
      dropWhere(pool, [&, j = rng_(int(pool.size()))](T const&) mutable { return j-- == 0; });
    pool.push_back(std::move(item));
  }

  // Takes the first item that matches out of the pool, then lets it go: the
  // release may run handlers that change the pool.
  template <class T, class Match>
  void dropWhere(std::vector<T>& pool, Match&& match) {
    for (auto it = pool.begin(); it != pool.end(); ++it) {
      if (!match(*it)) continue;
      T item = std::move(*it);
      pool.erase(it);
      return;  // `item` goes here, after the pool is consistent again
    }
  }
  template <class T>
  void dropRandom(std::vector<T>& pool) {
    if (pool.empty()) return;
    int j = rng_(static_cast<int>(pool.size()));
    dropWhere(pool, [&](T const&) { return j-- == 0; });
  }
  template <class T>
  void release(std::vector<T>& pool) {
    while (!pool.empty()) {
      T item = std::move(pool.back());
      pool.pop_back();
    }
  }
  // A copy of a random item of a pool, held for the operation; null when empty.
  template <class T>
  T any(std::vector<T> const& pool) {
    return pool.empty() ? T() : pool[rng_(static_cast<int>(pool.size()))];
  }

  // What a member operation hands back: sometimes held.
  template <class R>
  void keep(R const& result, bool always = false) {
    if constexpr (std::is_convertible_v<R, EntityPtr>) {
      if (!result) return;
      if (always || rng_.chance(5)) keepIn(held_, EntityPtr(result), maxHeld);
    }
  }

  // --- Running ---

  void trace(std::string const& what) const {
    if (config_.trace) std::fprintf(stderr, "%*s%s\n", 2 * depth_, "", what.c_str());
  }

  // One operation of the vocabulary, on a random entity where it needs one.
  void step() {
    Op const op = randomOp();
    if (op == Op::count) return;
    if (op <= lastEntityOp) {
      entityOp(op, pickWhere([&](Zol::Entity const& e) { return applies(op, e); }));
    } else {
      Depth d(depth_);
      trace(opNames[static_cast<int>(op)]);
      guarded([&] { globalOp(op); });
    }
  }

  // One operation of those that act on an entity, on `e`.
  void entityStep(EntityPtr e) {
    Op op;
    int tries = 0;
    do op = randomOp();
    while ((op > lastEntityOp || !applies(op, *e)) && ++tries < 32);
    if (op <= lastEntityOp && applies(op, *e)) entityOp(op, std::move(e));
  }

  // Whether an entity operation has anything to act on in `e`.
  static bool applies(Op op, Zol::Entity const& e) {
    auto* x = const_cast<Zol::Entity*>(&e);
    auto owns = [&]<class C>() { return dynamic_cast<typename C::Owner*>(x) != nullptr; };
    auto owned = [&]<class C>() { return dynamic_cast<typename C::Member*>(x) != nullptr; };
    auto some = [](auto&& fits, auto* list) {
      bool any = false;
      forEachType(list, [&]<class T>() { any = any || fits.template operator()<T>(); });
      return any;
    };
    switch (op) {
      case Op::setValue:
        return !attributesOf(e.fwkType(), {Kind::plain, Kind::ctorSetter}).empty();
      case Op::setRef:
        return !attributesOf(e.fwkType(), {Kind::ref}).empty();
      case Op::setOwner:
        return some(owned, static_cast<qvtest::OwnedCollections*>(nullptr));
      case Op::memberIs:
      case Op::memberNew:
      case Op::memberDel:
      case Op::memberDelAt:
      case Op::memberDelAtGone:
      case Op::memberDelAll:
      case Op::memberNotify:
        return some(owns, static_cast<Collections*>(nullptr));
      case Op::containedIs:
      case Op::containedNew:
      case Op::containedDel:
        return dynamic_cast<Status const*>(&e) != nullptr;
      case Op::attachChild:
      case Op::detachChild:
        return some([&]<class R>() { return dynamic_cast<typename R::Owner*>(x) != nullptr; },
                    static_cast<ChildAttrs*>(nullptr));
      case Op::attachChildByType:
        return some([&]<class R>() { return dynamic_cast<typename R::Child*>(x) != nullptr; },
                    static_cast<ChildAttrs*>(nullptr));
      default:
        return true;
    }
  }

  // Runs a nested step while `object` is non-destructing, and gives the form
  // back however the step ends: a non-destructing object is never freed. The
  // switch itself may throw too (a reactor's onNotificationException does, as
  // from any setter), with the form already changed.
  void nondestructingAround(Zol::PtrInterface& object) {
    try {
      object.isNondestructingIs(true);
      step();
    } catch (...) {
      object.isNondestructingIs(false);
      throw;
    }
    object.isNondestructingIs(false);
  }

  // Most operations hold their entity; a member operation of one call may leave
  // its owner held only where the stress keeps it, so that a handler can let it go
  // while the call runs.
  void entityOp(Op op, EntityPtr e) {
    if (!e) return;
    Depth d(depth_);
    bool const oneCall = op == Op::memberIs || op == Op::memberNew || op == Op::memberDel ||
                         op == Op::memberDelAll || op == Op::memberNotify;
    bool const unheld =
        oneCall && enabled(Op::unheldOwner) && rng_.chance(3) && keptByStress(e.ptr());
    trace(std::string(opNames[static_cast<int>(op)]) + " on " + label(e.ptr()) +
          (unheld ? ", not held for the call" : ""));
    if (unheld) {
      Zol::Entity& owner = *e;
      e = nullptr;  // `owner` is handed to one library call and not used after it
      guarded([&] { memberOp(op, owner); });
      return;
    }
    guarded([&] { entityOpOn(op, e); });
  }

  bool keptByStress(Zol::Entity const* e) const {
    return e == root_.ptr() || std::any_of(held_.begin(), held_.end(),
                                           [&](EntityPtr const& h) { return h.ptr() == e; });
  }

  // Exceptions are part of the vocabulary (refused inputs, throwing handlers).
  template <class F>
  static void guarded(F&& f) {
    try {
      f();
    } catch (std::exception const&) {
    }
  }

  void entityOpOn(Op op, EntityPtr const& e) {
    // Held-back delivery keeps the temporary interface of a write, and with it a count.
    bool const keeps = op == Op::hold || op == Op::makeReactor || op == Op::makeInterface ||
                       op == Op::attachAdapter ||
                       ((op == Op::setValue || op == Op::setRef) &&
                        Zol::ActivitySm::deferMode() != Zol::ActivitySm::Defer::off);
    if (keeps && e.ptr() == dying_) return;
    switch (op) {
      case Op::setValue:
        return writeRandom(qvgen::gi(e.ptr()), {Kind::plain, Kind::ctorSetter});
      case Op::setRef:
        return writeRandom(qvgen::gi(e.ptr()), {Kind::ref});
      case Op::setOwner:
        return setOwner(e);
      case Op::memberIs:
      case Op::memberNew:
      case Op::memberDel:
      case Op::memberDelAt:
      case Op::memberDelAtGone:
      case Op::memberDelAll:
      case Op::memberNotify:
        return memberOp(op, *e);
      case Op::containedIs:
      case Op::containedNew:
      case Op::containedDel:
        return containedOp(op, e);
      case Op::nondestructing:
        return nondestructingAround(*e);
      case Op::describe:
        trace("  " + e->fullName().str());
        for (auto const* a : attributesOf(e->fwkType(), {Kind::plain, Kind::ref, Kind::owner}))
          (void)e->attributeString(a->id());
        return;
      case Op::hold:
        return keepIn(held_, e, maxHeld);
      case Op::letGo: {
        Ptr<Status> root = root_.ptr() == e.ptr() ? std::move(root_) : nullptr;
        while (keptByStress(e.ptr()))
          dropWhere(held_, [&](EntityPtr const& h) { return h.ptr() == e.ptr(); });
        return;
      }
      case Op::makeReactor:
      case Op::makeWeakReactor:
        return makeReactor(e, op == Op::makeWeakReactor);
      case Op::makeInterface: {
        G g = qvgen::gi(e.ptr(), rng_.chance(4));
        if (!g) return;
        g->observerIs([](Zol::GenericIf& source, Zol::AttributeId, Zol::GenericIf const*) {
          if (Stress* s = current) s->inObserver(source);
        });
        return keepIn(interfaces_, std::move(g), maxInterfaces);
      }
      case Op::attachAdapter:
        return attachAdapter(e);
      case Op::lookupAdapter:
        return lookupAdapter(e);
      case Op::detachAdapter: {
        Endpoint const side = anySide();
        trace("  on " + side.out->peerName().str() + (rng_.chance(6) ? ", null output" : ""));
        return keepAdapter(e->zolNboAttrLogSaDel(
            rng_.chance(6) ? nullptr : Ptr<Zol::NboAttrLog::Out const>(side.out)));
      }
      case Op::attachChild:
      case Op::detachChild:
        if (Ptr<Sa> a = adapterOfSomeSide(*e)) childOp(op, a);
        return;
      case Op::attachChildByType:
        return childByType(e);
      default:
        return;
    }
  }

  // --- Stream adapters ---

  // An open connection mostly, sometimes a closed one the stress still holds.
  Endpoint anySide() {
    if (!closed_.empty() && rng_.chance(8)) return any(closed_);
    return sides_[std::size_t(rng_(int(sides_.size())))];
  }

  // Held sometimes; a fresh adapter nobody holds is freed at once.
  void keepAdapter(Ptr<Sa> const& a) {
    if (a && !rng_.chance(3)) keepIn(adapters_, a, maxAdapters);
  }

  // The adapter of `e` for a connection: weak or counted, maybe applying input
  // (its sync-mode transactions then run at construction), maybe given its id.
  void attachAdapter(EntityPtr const& e) {
    Endpoint const side = anySide();
    bool const weak = rng_.chance(2), applying = rng_.chance(4), init = rng_.chance(2);
    std::uint32_t const bits = (weak ? StreamAdapter::weakReference : 0) |
                               (applying ? StreamAdapter::applyingInput : 0);
    trace("  on " + side.out->peerName().str() + (side.out->isEnded() ? " (closed)" : "") +
          (weak ? " weak" : "") + (applying ? " applying input" : "") + (init ? " init" : ""));
    Ptr<Sa> a = e->zolNboAttrLogSaIs(Zol::BitSet(bits), 1, side.out, nullptr);
    if (rng_.chance(3)) a->callTraceIs(nullptr);
    keepAdapter(a);
    if (init) a->zolOnInit();
  }

  void lookupAdapter(EntityPtr const& e) {
    Endpoint const side = anySide();
    Ptr<Zol::NboAttrLog::Out const> const out =
        rng_.chance(5) ? nullptr : Ptr<Zol::NboAttrLog::Out const>(side.out);
    switch (rng_(4)) {
      case 0:
        trace("  by output");
        return keepAdapter(e->zolNboAttrLogSa(out));
      case 1:
        trace("  by output, const");
        (void)static_cast<Zol::Entity const&>(*e).zolNboAttrLogSa(out);
        return;
      case 2:
        trace("  for a message channel");
        return keepAdapter(e->zolNboAttrLogSaForMsgChannel(any(adapters_)));
      default:
        trace("  entity id");
        (void)e->entityId(out, false, false, false);
        return;
    }
  }

  void adapterOp(Op op, Ptr<Sa> const& a) {
    trace("  adapter of " + label(a->zolNotifierEntity()) +
          (a->isWeakReference() ? " (weak)" : ""));
    switch (op) {
      case Op::adapterInit:
        if (!rng_.chance(3)) return a->zolOnInit();
        if (rng_.chance(3)) return a->doEntityIdIs(Zol::EntityId(), a->streamDemuxer(), false);
        {
          Endpoint const side = sides_[std::size_t(rng_(int(sides_.size())))];
          trace("  bound on " + side.out->peerName().str());
          return a->doEntityIdIs(side.out->entityIdNew(), side.demux, false);
        }
      case Op::adapterActive:
        return a->hasNotificationActiveIs(!a->hasNotificationActive());
      case Op::adapterZombie:
        return a->zolDoZombieReactors(!a->zolMarkedForDeletion());
      case Op::adapterRepoint: {
        EntityPtr target = pickOrNull();
        trace("  to " + label(target.ptr()));
        return a->notifierIs(Ptr<Zol::PtrInterface const>(target));
      }
      case Op::adapterSyncMode:
        if (rng_.chance(2))
          a->notificationFlagsIs(Zol::BitSet((a->flagWord() & Sa::notificationBitMask()) ^
                                             StreamAdapter::applyingInput));
        // Every mode the adapter can hold, syncModeNone included (a peer may not send it).
        return a->syncModeIs(StreamAdapter::SyncMode(unsigned(rng_(3))));
      case Op::adapterChannel:
        switch (rng_(3)) {
          case 0:
            return a->msgChannelIs(rng_.chance(3) ? nullptr : channels_[rng_(2)].ptr());
          case 1:
            a->testKnobs().unifiedEntityId = !a->hasUnifiedEntityId();
            return;
          default: {
            Endpoint const side = anySide();
            return side.in->isReverseLogIs(!side.in->isReverseLog());
          }
        }
      case Op::adapterTrace:
        if (rng_.chance(2)) return a->callTraceIs(a->callTrace() ? nullptr : &adapterTrace());
        {
          // A line traced lately, or none: the next call that traces it raises.
          auto const& lines = adapterTrace();
          std::string line = lines.empty() || rng_.chance(3) ? "" : lines[rng_(int(lines.size()))];
          trace("  failing line '" + line + "'");
          StreamAdapter::callTraceFailureIs(std::move(line));
        }
        return;
      case Op::flowOutMake: {
        static constexpr Zol::AttributeId starts[] = {0, 6, 258, 263, 387, 0x7fffffff};
        Zol::AttributeId const start = starts[rng_(6)];
        if (rng_.chance(3)) {
          trace("  flowOutIs alone");
          return keepIn(flowOuts_,
                        a->flowOutIs(a->nboAttrLogOut(), Zol::ConnectDesc(), false, start),
                        maxFlowOuts);
        }
        Ptr<Zol::NboAttrLog::Demuxer> demux =
            rng_.chance(2) ? a->streamDemuxer() : anySide().demux;
        if (!demux) return;
        demux->createFlowOut(a, Zol::ConnectDesc(), rng_.chance(2), start);
        if (Ptr<FlowOut> f = a->flowOut(); f && rng_.chance(3)) keepIn(flowOuts_, f, maxFlowOuts);
        return;
      }
      case Op::flowOutState:
        return flowOutState(a);
      case Op::adapterRemount: {
        // The children it has on the output it leaves leave it with it.
        int const which = rng_(3);
        Ptr<Zol::NboAttrLog::Out> const out =
            which == 0 ? nullptr : which == 1 ? a->nboAttrLogOut() : anySide().out;
        trace(std::string("  remount ") + (which == 0   ? "without output"
                                           : which == 1 ? "on the same output"
                                                        : "on " + out->peerName().str()));
        return a->doRemountSelf(out);
      }
      default:
        return;
    }
  }

  // --- Child adapters ---

  // The entity's adapter on one of the connections that have one, or null.
  Ptr<Sa> adapterOfSomeSide(Zol::Entity& e) {
    std::vector<Ptr<Sa>> found;
    for (Endpoint const& side : sides_)
      if (Ptr<Sa> a = e.zolNboAttrLogSa(side.out)) found.push_back(std::move(a));
    for (Endpoint const& side : closed_)
      if (Ptr<Sa> a = e.zolNboAttrLogSa(side.out)) found.push_back(std::move(a));
    return found.empty() ? nullptr : found[std::size_t(rng_(int(found.size())))];
  }

  // A child attribute of the adapter's class, then a child under it: its
  // creator or its detacher on the adapter.
  void childOp(Op op, Ptr<Sa> const& a) {
    oneOf<ChildAttrs>(
        rng_, [&]<class R>() { return dynamic_cast<typename R::OwnerSa*>(a.ptr()) != nullptr; },
        [&]<class R>() {
          Ptr<typename R::OwnerSa> owner(dynamic_cast<typename R::OwnerSa*>(a.ptr()));
          Ptr<typename R::Child> child = childFor<R>(owner->zolNotifierEntity());
          trace(std::string("  ") + R::label + " " + label(child.ptr()) + " under the adapter of " +
                label(owner->zolNotifierEntity()));
          if (op == Op::attachChild || op == Op::adapterChild) return childCreate<R>(owner, child);
          keepAdapter((owner.ptr()->*R::detacher)(child));
        });
  }

  // Mostly one of the owner's children under the attribute, else any entity
  // of the child class the stress reaches (a child of another owner), or null.
  template <class R>
  Ptr<typename R::Child> childFor(Zol::Entity* ownerEntity) {
    if (rng_.chance(10)) return nullptr;
    if (auto* o = dynamic_cast<typename R::Owner*>(ownerEntity); o && !rng_.chance(4)) {
      auto children = R::children(*o);
      if (!children.empty()) return children[std::size_t(rng_(int(children.size())))];
    }
    return pickOf<typename R::Child>();
  }

  // Sometimes the output is told to refuse the next few records, inside scope
  // 48 (where a record naming a port group is retried and the others raise)
  // or outside it (where nothing is refused), then `f` runs.
  template <class F>
  void withRefusals(Ptr<Zol::NboAttrLog::Out> const& out, F&& f) {
    unsigned const refused = out && rng_.chance(3) ? 1 + unsigned(rng_(3)) : 0;
    bool const inScope = rng_.chance(2);
    if (refused) {
      trace("  the next " + std::to_string(refused) + " records refused" +
            (inScope ? ", inside scope 48" : ""));
      out->failNextRecords(refused);
    }
    {
      std::optional<Zol::Expect> scope;
      if (inScope) scope.emplace(48);
      try {
        f();
        trace("  done");
      } catch (std::exception const& x) {
        trace(std::string("  raised: ") + x.what());
        throw;
      }
    }
    if (refused && rng_.chance(2)) out->failNextRecords(0);
  }

  // The owner adapter's creator for `child`, with random bits (weak, skipping
  // the record, applying input) and message-channel entry; the child adapter
  // it hands back is held sometimes.
  template <class R>
  void childCreate(Ptr<typename R::OwnerSa> const& owner, Ptr<typename R::Child> const& child) {
    // An adapter made, or made strong, on an entity in its destructor would
    // keep a count that outlives it.
    if (child && child->isBeingDestroyed()) return;
    bool const weak = rng_.chance(2), skip = rng_.chance(3), applying = rng_.chance(6);
    std::uint32_t const bits = (weak ? StreamAdapter::weakReference : 0) |
                               (skip ? StreamAdapter::skipChildRecord : 0) |
                               (applying ? StreamAdapter::applyingInput : 0);
    int const entry = rng_(3);
    Zol::PtrInterface* const parent =
        entry == 0 ? nullptr : entry == 1 ? owner->msgChannel() : channels_[rng_(2)].ptr();
    trace(std::string("  creator") + (weak ? " weak" : "") + (skip ? " skipping the record" : "") +
          (applying ? " applying input" : "") + (entry == 2 ? " another channel entry" : ""));
    Ptr<Zol::NboAttrLog::Out> const out = owner->nboAttrLogOut();
    withRefusals(out, [&] {
      keepAdapter((owner.ptr()->*R::creator)(Zol::BitSet(bits), child, 1, out, parent));
    });
  }

  // `e` as a child through a type object: mostly the owner type of an
  // attribute whose child class it is, on the output of one of its parent's
  // adapters; sometimes with a broken precondition (another attribute's
  // class, the type object of its parent or its own, any attribute, another
  // output, no child), which raises "null ValidPtr" or reaches the base.
  void childByType(EntityPtr const& e) {
    if (e->isBeingDestroyed()) return;  // a new reactor on it would outlive it
    Ptr<Zol::ZolAttr const> attr;
    Zol::ZolType const* type = nullptr;
    auto choose = [&]<class R>() {
      attr = R::attr();
      type = R::Owner::_fwkType();
    };
    if (rng_.chance(5) ||
        !oneOf<ChildAttrs>(
            rng_, [&]<class R>() { return dynamic_cast<typename R::Child*>(e.ptr()) != nullptr; },
            choose))
      oneOf<ChildAttrs>(rng_, []<class R>() { return true; }, choose);
    EntityPtr const parent = e->parent();
    switch (rng_(8)) {
      case 0:
        if (parent) type = parent->fwkType();
        break;
      case 1:
        type = e->fwkType();
        break;
      case 2:
        if (auto attrs = attributesOf(type, {Kind::plain, Kind::ref, Kind::collection});
            !attrs.empty())
          attr = Ptr<Zol::ZolAttr const>(attrs[std::size_t(rng_(int(attrs.size())))]);
        break;
      default:
        break;
    }
    Ptr<Sa> owners = parent && !rng_.chance(4) ? adapterOfSomeSide(*parent) : nullptr;
    if (!owners && parent && !parent->isBeingDestroyed() && rng_.chance(2)) {
      // As the framework starts a tree: the owner attached first, with its id.
      Endpoint const side = sides_[std::size_t(rng_(int(sides_.size())))];
      trace("  its parent attached on " + side.out->peerName().str());
      owners = parent->zolNboAttrLogSaIs(Zol::BitSet(StreamAdapter::weakReference), 1, side.out,
                                         nullptr);
      owners->zolOnInit();
    }
    Ptr<Zol::NboAttrLog::Out> const out = owners ? owners->nboAttrLogOut() : anySide().out;
    Ptr<Zol::PtrInterface> const child = rng_.chance(10) ? nullptr : Ptr<Zol::PtrInterface>(e);
    trace("  " + type->qualifiedName().str() + "." + attr->name().str() + " on " +
          (out ? out->peerName().str() : "no output") + (child ? "" : ", no child"));
    withRefusals(out, [&] { type->childAttrLogIs(attr, child, out); });
  }

  // At a random attribute of the adapter's own flow-out (or one it made that
  // the stress holds): a saved text position and, at a collection, a bookmark
  // of its key, then maybe freeResyncState. What stays is the flow-out's to free.
  void flowOutState(Ptr<Sa> const& a) {
    Ptr<FlowOut> f = a->flowOut();
    for (auto const& held : flowOuts_)
      if (held->streamAdapter() == a.ptr() && (!f || rng_.chance(2))) f = held;
    if (!f) return;
    Zol::Entity const* e = a->zolNotifierEntity();
    auto attrs = attributesOf(e ? e->fwkType() : nullptr,
                              {Kind::plain, Kind::ctorSetter, Kind::ref, Kind::collection,
                               Kind::valueCollection, Kind::contained});
    Zol::ZolAttr const* at = attrs.empty() ? nullptr : attrs[rng_(int(attrs.size()))];
    f->attrIdIs(at ? at->id() : Zol::AttributeId(rng_(3)));
    trace("  at " + std::to_string(f->attrId()));
    if (!f->valueSlot().held() && rng_.chance(2))
      Zol::NboAttrLog::zolFlowOutValueEnq(f.ptr(),
                                          Zol::String8::IteratorConst(Zol::String8("resume"), 2));
    if (at && at->keyType() && rng_.chance(2)) (void)bookmarkEnq(*f, *at);
    if (rng_.chance(2)) a->freeResyncState(f);
  }

  // Looks the adapter's id up in its demultiplexer or another: the first
  // entry, the entity it stands for, a reference to it (which drops an entry
  // of a dead entity, and raises then), or the entry taken out and let go.
  void demuxLookup(Ptr<Sa> const& a) {
    Ptr<Zol::NboAttrLog::Demuxer> demux = rng_.chance(3) ? anySide().demux : a->streamDemuxer();
    if (!demux) return;
    Zol::EntityId const id = a->entityId();
    trace("  id " + std::to_string(id.value()) + " of " + label(a->zolNotifierEntity()));
    switch (rng_(4)) {
      case 0:
        (void)demux->reactor(id);
        return;
      case 1:
        (void)demux->entity(id);
        return;
      case 2:
        if (EntityPtr e = demux->referencedEntity(id); e && rng_.chance(2))
          keepIn(held_, std::move(e), maxHeld);
        return;
      default: {
        Ptr<StreamAdapter> entry =
            rng_.chance(2) ? demux->reactorDel(id) : demux->reactorDel(id, a.ptr());
        return;
      }
    }
  }

  // The connection of slot i: the two id spaces alternate, and the last slot's
  // output leaves the scheduling of its flow-outs to the framework.
  Endpoint connection(std::size_t i) const {
    return Zol::NboAttrLog::connectionIs(Zol::String8("peer" + std::to_string(i)),
                                         std::uint32_t(i % 2), i + 1 < sides_.size());
  }

  // Closes a connection: its tables let go of their adapters, and a new
  // connection takes its place at once, so that handlers run by the close find
  // an open one. The closed one is held a while, or let go.
  void closeConnection() {
    std::size_t const i = std::size_t(rng_(int(sides_.size())));
    Endpoint old = std::exchange(sides_[i], connection(i));
    trace("  side " + std::to_string(i) + " with " + std::to_string(old.demux->reactors()) +
          " entries");
    old.close();
    if (rng_.chance(2)) keepIn(closed_, std::move(old), maxClosed);
  }

  // Writes a random attribute of the kinds given: a random value, or for a
  // reference a reachable entity of its class (or null).
  void writeRandom(G const& g, std::initializer_list<Kind> kinds) {
    if (!g) return;
    auto attrs = attributesOf(g->type(), kinds);
    if (attrs.empty()) return;
    Zol::ZolAttr const* a = attrs[rng_(static_cast<int>(attrs.size()))];
    G value;
    if (kindOf(*a) == Kind::ref) {
      // Only this write closes a role cycle, and the port group that closes it
      // may have come from a call that threw after making it: track it here,
      // before the write, which may throw after storing too.
      if (auto* source = dynamic_cast<Zol::GenericIfEntity*>(g.ptr()))
        track(Ptr<PortGroup>(dynamic_cast<PortGroup*>(source->entity())));
      EntityPtr target = rng_.chance(4) ? nullptr : pickWhere([&](Zol::Entity const& x) {
        return derivesFrom(x.fwkType(), a->valueType());
      });
      trace("  " + a->name().str() + " := " + label(target.ptr()));
      value = qvgen::gi(target.ptr());
    } else {
      value = randomValue(a->valueType(), rng_);
      trace("  " + a->name().str() + " := " + value->strRep().str());
    }
    g->attributeOp({a->id(), GOp::write}, nullptr, value);
  }

  void setOwner(EntityPtr const& e) {
    oneOf<qvtest::OwnedCollections>(
        rng_, [&]<class C>() { return dynamic_cast<typename C::Member*>(e.ptr()) != nullptr; },
        [&]<class C>() {
          Ptr<typename C::Owner> owner = rng_.chance(4) ? nullptr : pickOf<typename C::Owner>();
          trace("  owner := " + label(owner.ptr()));
          ownerIs(*dynamic_cast<typename C::Member*>(e.ptr()), owner.ptr());
        });
  }

  void memberOp(Op op, Zol::Entity& e) {
    oneOf<Collections>(
        rng_, [&]<class C>() { return dynamic_cast<typename C::Owner*>(&e) != nullptr; },
        [&]<class C>() { memberOpOn<C>(op, dynamic_cast<typename C::Owner*>(&e)); });
  }

  // Each case makes at most one call that may run handlers, and uses `o` only
  // before it: the owner may be held for the call or not.
  template <class C>
  void memberOpOn(Op op, typename C::Owner* o) {
    using Key = typename C::Key;
    Key const key = qvtest::makeKey<Key>(rng_(3));
    trace(std::string("  ") + C::label + " " + qvtest::text(key));
    bool const dyingOwner = o->isBeingDestroyed();
    if ((op == Op::memberIs || op == Op::memberNew) && dyingOwner && !enabled(Op::intoDyingOwner))
      return;
    // A member added to a dying owner is kept, to see what it is left with.
    auto keep = [&](auto const& result) { this->keep(result, dyingOwner); };
    switch (op) {
      case Op::memberIs:
        if constexpr (requires { qvtest::isWithPortGroup(*o, key, Ptr<PortGroup const>()); }) {
          if (rng_.chance(2)) {
            Ptr<PortGroup const> pg = pickOf<PortGroup>();
            trace("  with port group " + label(pg.ptr()));
            return keep(qvtest::isWithPortGroup(*o, key, pg));
          }
        }
        return keep(C::is(*o, key));
      case Op::memberNew:
        // newX is for a key known to be absent: it does not look.
        if (C::find(*o, key)) return;
        return keep(C::make(*o, key));
      case Op::memberDel:
        return keep(C::del(*o, key));
      case Op::memberDelAt:
      case Op::memberDelAtGone: {
        Ptr<typename C::Owner> hold(o);
        typename C::Map::Iterator it(&C::map(*o));
        for (int n = rng_(3); n > 0 && it.ptr(); --n) it.advance();
        if (op == Op::memberDelAtGone && it.ptr()) C::del(*o, C::Map::keyOf(*it.ptr()));
        return keep(C::delAt(*o, it));
      }
      case Op::memberDelAll:
        return C::delAll(*o);
      case Op::memberNotify:
        return C::notify(*o, key);
      default:
        return;
    }
  }

  bool enabled(Op op) const { return config_.enabled[static_cast<int>(op)]; }

  void containedOp(Op op, EntityPtr const& e) {
    auto* s = dynamic_cast<Status*>(e.ptr());
    if (!s) return;
    Ptr<Status> hold(s);
    bool const dying = s->isBeingDestroyed();
    if (op != Op::containedDel && dying && !enabled(Op::intoDyingOwner)) return;
    auto keep = [&](auto const& result) { this->keep(result, dying); };
    oneOf<qvtest::AllContained>(
        rng_, []<class C>() { return true; },
        [&]<class C>() {
          Zol::Name const name = qvtest::makeKey<Zol::Name>(rng_(2));
          trace(std::string("  ") + C::label);
          if (op == Op::containedIs) keep(C::is(*s, name));
          if (op == Op::containedNew) keep(C::make(*s, name));
          if (op == Op::containedDel) keep(C::del(*s));
        });
  }

  // A recorder of one of the entity's classes, bound in a random order.
  void makeReactor(EntityPtr const& e, bool weak) {
    oneOf<qvtest::AllEntityTypes>(
        rng_, [&]<class E>() { return dynamic_cast<E*>(e.ptr()) != nullptr; },
        [&]<class E>() {
          auto r = Zol::makePtr<Recorder<E>>(&recorderLog(), qvtest::typeName<E>);
          Recorder<E>* self = r.ptr();  // the hook runs only inside self's own handlers
          r->hook = [self](std::string const& call) {
            if (Stress* s = current) s->inHandler(self, call);
          };
          bool const registered = !rng_.chance(4) || (weak && !enabled(Op::weakOffList)),
                     inactive = rng_.chance(6), weakFirst = rng_.chance(2);
          trace(std::string("  ") + qvtest::typeName<E> + (registered ? " registered" : "") +
                (weak ? " weak" : "") + (inactive ? " inactive" : ""));
          keepIn(reactors_, Ptr<Reactor>(r), maxReactors);
          if (registered) r->isRegisteredNotifieeIs(true);
          if (weak && weakFirst) r->isWeakReferenceIs(true);
          r->notifierIs(Ptr<Zol::PtrInterface const>(e));
          if (weak && !weakFirst) r->isWeakReferenceIs(true);
          if (inactive) r->hasNotificationActiveIs(false);
        });
  }

  void globalOp(Op op) {
    switch (op) {
      case Op::newDetached:
        oneOf<qvtest::AllEntityTypes>(
            rng_, []<class E>() { return true; },
            [&]<class E>() {
              auto made = qvtest::makeEntity<E>(qvtest::makeKey<Zol::Name>(rng_(3)));
              trace(std::string("  ") + qvtest::typeName<E>);
              keepIn(held_, EntityPtr(made), maxHeld);
            });
        return;
      case Op::newRoot: {
        Ptr<Status> old = std::exchange(root_, Zol::makePtr<Status>("root"));
        return;
      }
      case Op::dropRoot: {
        Ptr<Status> old = std::move(root_);
        return;
      }
      case Op::dropHeld:
        return dropRandom(held_);
      case Op::reactorRepoint:
        if (Ptr<Reactor> r = any(reactors_)) {
          EntityPtr target = pickOrNull();
          trace("  " + label(target.ptr()));
          r->notifierIs(Ptr<Zol::PtrInterface const>(target));
        }
        return;
      case Op::reactorRegister:
        if (Ptr<Reactor> r = any(reactors_)) {
          if (r->isWeakReference() && r->isRegisteredNotifiee() && !enabled(Op::weakOffList))
            return;
          r->isRegisteredNotifieeIs(!r->isRegisteredNotifiee());
        }
        return;
      case Op::reactorWeak:
        if (Ptr<Reactor> r = any(reactors_)) {
          if (!r->isWeakReference() && !r->isRegisteredNotifiee() && !enabled(Op::weakOffList))
            return;
          // Made strong, it would give an entity in its destructor a count that
          // outlives it.
          if (r->isWeakReference() && r->notifier() && r->notifier()->isBeingDestroyed()) return;
          r->isWeakReferenceIs(!r->isWeakReference());
        }
        return;
      case Op::reactorActive:
        if (Ptr<Reactor> r = any(reactors_))
          r->hasNotificationActiveIs(!r->hasNotificationActive());
        return;
      case Op::reactorName:
        if (Ptr<Reactor> r = any(reactors_)) trace("  " + r->name().str());
        return;
      case Op::reactorNondestructing:
        if (Ptr<Reactor> r = any(reactors_)) nondestructingAround(*r);
        return;
      case Op::dropReactor:
        return dropRandom(reactors_);
      case Op::interfaceRepoint:
        if (G g = any(interfaces_)) {
          EntityPtr target = pickOrNull();
          trace("  " + label(target.ptr()));
          g->notifierIs(Ptr<Zol::PtrInterface const>(target));
        }
        return;
      case Op::interfaceActive:
        if (G g = any(interfaces_)) g->hasNotificationActiveIs(!g->hasNotificationActive());
        return;
      case Op::interfaceRead:
        if (G g = any(interfaces_)) readRandom(g);
        return;
      case Op::interfaceWrite:
        if (G g = any(interfaces_)) writeRandom(g, {Kind::plain, Kind::ctorSetter, Kind::ref});
        return;
      case Op::dropInterface:
        return dropRandom(interfaces_);
      case Op::iterOpen:
        if (G g = any(interfaces_)) openWalk(g);
        return;
      case Op::iterAdvance:
        if (auto w = any(walks_)) {
          Record const& r = w->record();
          for (int n = 1 + rng_(3); n > 0; --n) r.owner->attributeIterator_iterInc(r);
        }
        return;
      case Op::iterRead:
        if (auto w = any(walks_)) {
          Record const& r = w->record();
          if (r.owner->attributeIterator_nonNull(r)) {
            trace("  key " + qvgen::rep(r.owner->attributeIterator_iterKey(r)));
            (void)r.owner->attributeIterator_iterObj(r);
          }
        }
        return;
      case Op::iterClone:
        if (auto w = any(walks_)) {
          Record const& r = w->record();
          Record clone{r.owner, r.id, r.owner->attributeIterator_iterClone(r)};
          keepIn(walks_, std::make_shared<Walk>(std::move(clone)), maxWalks);
        }
        return;
      case Op::iterForeign:
        if (G g = any(interfaces_)) {
          auto w = any(walks_);
          Record const r = w ? w->record() : Record{g, 0, nullptr};
          trace("  record of attribute " + std::to_string(r.id) +
                (r.iterObj ? "" : " without iterator object"));
          (void)g->attributeIterator_nonNull(r);
          (void)g->attributeIterator_iterInc(r);
        }
        return;
      case Op::dropIter:
        return dropRandom(walks_);
      case Op::defer: {
        auto const mode = static_cast<Zol::ActivitySm::Defer>(rng_(3));
        trace("  mode " + std::to_string(int(mode)));
        // Held-back delivery keeps a count on the entity it reports: not while
        // a handler of an entity in its destructor runs, whose write in progress
        // (allowed when delivery was immediate) would keep one.
        if (dying_ && mode != Zol::ActivitySm::Defer::off) return;
        return Zol::ActivitySm::deferAll(mode);
      }
      case Op::flush:
        return Zol::ActivitySm::flush();
      case Op::adapterInit:
      case Op::adapterActive:
      case Op::adapterZombie:
      case Op::adapterRepoint:
      case Op::adapterSyncMode:
      case Op::adapterChannel:
      case Op::adapterTrace:
      case Op::flowOutMake:
      case Op::flowOutState:
      case Op::adapterRemount:
        if (Ptr<Sa> a = any(adapters_)) adapterOp(op, a);
        return;
      case Op::adapterChild:
      case Op::adapterChildDel:
        if (Ptr<Sa> a = any(adapters_)) childOp(op, a);
        return;
      case Op::dropAdapter:
        return dropRandom(adapters_);
      case Op::dropFlowOut:
        return dropRandom(flowOuts_);
      case Op::demuxState: {
        Endpoint const side = anySide();
        auto const state = std::uint32_t(rng_(3));
        trace("  " + std::to_string(state));
        return side.demux->stateIs(state);
      }
      case Op::demuxLookup:
        if (Ptr<Sa> a = any(adapters_)) demuxLookup(a);
        return;
      case Op::demuxWalk:
        // The walk holds the demultiplexer it stands on; what runs meanwhile
        // may close or release any of them, and make new ones.
        for (auto it = Zol::globalNboAttrLogDemuxerManager()->nboDemuxerIterator(); it; ++it) {
          trace("  demultiplexer with " + std::to_string(it->reactors()) + " entries, state " +
                std::to_string(it->state()));
          if (depth_ < maxDepth && rng_.chance(3)) step();
        }
        return;
      case Op::closeConnection:
        return closeConnection();
      default:
        return;
    }
  }

  void readRandom(G const& g) {
    auto attrs = attributesOf(
        g->type(), {Kind::plain, Kind::ctorSetter, Kind::ctorValue, Kind::ctorRef, Kind::ref,
                    Kind::owner, Kind::name, Kind::collection, Kind::valueCollection});
    if (attrs.empty()) return;
    Zol::ZolAttr const* a = attrs[rng_(static_cast<int>(attrs.size()))];
    bool const keyed = a->keyType() != nullptr;
    G index = keyed ? randomValue(a->keyType(), rng_) : nullptr;
    GOp::OpId const code =
        keyed ? static_cast<GOp::OpId>(rng_(4)) : GOp::read;  // read, count, version, contains
    trace("  " + a->name().str() + (index ? " at " + index->strRep().str() : ""));
    (void)g->attributeOp({a->id(), code}, index, nullptr);
  }

  void openWalk(G const& g) {
    auto attrs = attributesOf(g->type(), {Kind::collection, Kind::valueCollection});
    if (attrs.empty()) return;
    Zol::ZolAttr const* a = attrs[rng_(static_cast<int>(attrs.size()))];
    Record r;
    if (rng_.chance(3)) {
      G key = randomValue(a->keyType(), rng_);
      trace("  " + a->name().str() + " at " + key->strRep().str());
      r = g->attributeIteratorKey(a->id(), key);
    } else {
      trace("  " + a->name().str());
      r = rng_.chance(2) ? g->attributeIterator(a->id()) : g->attributeIteratorConst(a->id());
    }
    keepIn(walks_, std::make_shared<Walk>(std::move(r)), maxWalks);
  }

  Config const& config_;
  Rng rng_;
  int depth_ = 0;
  bool quiet_ = false;
  Zol::Entity const* dying_ = nullptr;  // compared only: the entity in its destructor
  Ptr<Status> root_;
  std::vector<EntityPtr> held_;
  std::vector<Ptr<Reactor>> reactors_;
  std::vector<G> interfaces_;
  std::vector<std::shared_ptr<Walk>> walks_;
  std::vector<Ptr<Tracker>> trackers_;
  std::array<Endpoint, 3> sides_;  // open, made by connection(i)
  std::vector<Endpoint> closed_;
  std::vector<Ptr<Sa>> adapters_;
  std::vector<Ptr<FlowOut>> flowOuts_;
  std::array<Ptr<Zol::MsgChannel::Constrainer::ZolEntry>, 2> channels_;
};

// Makes what is made once per process on first use (type objects of values and
// the like), so that the live-object count of a seed starts from a steady state.
void warmUp() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  Rng rng{};
  forEachType<qvtest::AllEntityTypes>([&]<class E>() {
    auto e = qvtest::makeEntity<E>("warm");
    G g = qvgen::gi(e);
    for (auto const* a :
         attributesOf(g->type(), {Kind::plain, Kind::ctorSetter, Kind::ctorValue, Kind::name}))
      (void)g->attributeOp({a->id(), GOp::read}, nullptr, nullptr);
    for (auto const* a : attributesOf(g->type(), {Kind::collection, Kind::valueCollection}))
      (void)randomValue(a->keyType(), rng);
    (void)e->fullName();
  });
  Ptr<Status> s = Zol::makePtr<Status>("warm");
  forEachType<qvtest::AllContained>([&]<class C>() { (void)C::is(*s, "warm"); });
}

// The child operations choose among the rows of ChildAttrs: every child
// attribute the registry declares must have one.
TEST(StressTables, EveryChildAttributeHasARow) {
  std::set<std::pair<Zol::ZolType const*, Zol::AttributeId>> declared, rows;
  std::function<void(Zol::ZolType const*)> walk = [&](Zol::ZolType const* t) {
    for (auto const& a : t->attributeQ().items())
      if (a->isInstantiating() && a->declaringType() == t && a->id() >= Zol::firstTypeAttributeId &&
          std::string(t->qualifiedName().charPtr()).rfind("Quorvane::", 0) == 0)
        declared.emplace(t, a->id());
    for (auto const& d : t->derivedTypes()) walk(d.ptr());
  };
  walk(Zol::Entity::_fwkType());
  forEachType<ChildAttrs>([&]<class R>() {
    ASSERT_TRUE(R::attr()) << R::label;
    rows.emplace(R::Owner::_fwkType(), R::id);
  });
  EXPECT_EQ(declared, rows);
}

class Seed : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Seed, HandlersActOnTheWholeTreeAndEverythingIsReleased) {
  std::uint32_t const seed = GetParam();
  // Printed first, so that even a crash names the seed.
  std::fprintf(stderr, "stress seed %u (run it alone: QUORVANE_STRESS_SEEDS=%u)\n", unsigned(seed),
               unsigned(seed));
  SCOPED_TRACE("stress seed " + std::to_string(seed));
  warmUp();
  long const before = Zol::VFPtrInterface::liveObjects();
  std::size_t const demuxers = Zol::globalNboAttrLogDemuxerManager()->demuxers();
  {
    Stress stress(seed);
    stress.run(Config::get().steps);
    stress.finish();
  }
  EXPECT_EQ(Zol::globalNboAttrLogDemuxerManager()->demuxers(), demuxers)
      << "demultiplexers left alive";
  EXPECT_EQ(Zol::VFPtrInterface::liveObjects(), before) << "counted objects left alive";
}

INSTANTIATE_TEST_SUITE_P(Stress, Seed, ::testing::ValuesIn(Config::get().seeds),
                         [](::testing::TestParamInfo<std::uint32_t> const& info) {
                           return "seed" + std::to_string(info.param);
                         });

} // namespace
} // namespace qvstress
