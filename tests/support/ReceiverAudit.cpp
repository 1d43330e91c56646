#include "support/ReceiverAudit.h"

#include "support/GenericDump.h"

#include "registry/SchemaTables.h"

#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/StreamAdapter>
#include <Zol/Type>

#include <functional>
#include <map>
#include <optional>
#include <set>

namespace testsupport {
namespace {

using Zol::AttributeId;
using Zol::Entity;
using Zol::GenericIf;
using Kind = Quorvane::schema::Kind;
using G = Zol::Ptr<GenericIf>;
using GC = Zol::Ptr<GenericIf const>;
using Op = GenericIf::AttributeOp;

// The kind an attribute was declared with, from its two flag words; none for
// the framework's own attributes and for types outside the schema.
std::optional<Kind> kindOf(Zol::ZolAttr const& a) {
  for (Kind k : {Kind::plain, Kind::ctorSetter, Kind::ctorValue, Kind::ctorRef, Kind::ref, Kind::owner,
                 Kind::valueCollection, Kind::name, Kind::collection, Kind::contained}) {
    auto const f = Quorvane::schema::kindFlags(k);
    if (a.flags().first == f.first && a.flags().second == f.second) return k;
  }
  return std::nullopt;
}

G interfaceOf(Entity const* e) {
  return e ? Zol::ZolType::genericIf(const_cast<Entity*>(e), true) : G();
}
Entity const* entityOf(GenericIf const* g) {
  return g ? static_cast<Entity const*>(g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(Entity::_fwkType())))
           : nullptr;
}

std::string text(GenericIf const* g) { return g ? g->strRep().str() : "null"; }
std::string nameOf(Entity const* e) { return e ? "'" + e->fullName().str() + "'" : "null"; }

// The attributes of an entity's interface with their kinds, in the type's order.
std::vector<std::pair<Zol::ZolAttr const*, Kind>> attributesOf(GenericIf const& g) {
  std::vector<std::pair<Zol::ZolAttr const*, Kind>> out;
  if (Zol::ZolType const* t = g.type())
    for (auto const& a : t->attributeQ().items())
      if (auto k = kindOf(*a)) out.emplace_back(a.ptr(), *k);
  return out;
}
G read(GenericIf const& g, AttributeId id) {
  return const_cast<GenericIf&>(g).attributeOp({id, Op::read}, nullptr, nullptr);
}

// One collection walk, its iterator object freed at the end.
template <class F>
void forEachMember(GenericIf const& g, AttributeId id, F&& f) {
  GenericIf::AttributeIteratorConst r = g.attributeIteratorConst(id);
  struct Free {
    GenericIf::AttributeIteratorConst& r;
    ~Free() {
      if (r.owner) r.owner->attributeIterator_iterDel(r);
    }
  } const free{r};
  for (; g.attributeIterator_nonNull(r); g.attributeIterator_iterInc(r))
    f(g.attributeIterator_iterKey(r), g.attributeIterator_iterObj(r));
}

// The audit's walk: the entities reached, each once, with what they must satisfy.
struct Audit {
  Zol::NboAttrLog::Endpoint const& b;
  std::vector<std::string> faults;
  std::set<Entity const*> reached;                       // roots and entities below them
  std::set<Entity const*> referenced;                    // targets of references, anywhere
  std::set<std::pair<std::uint64_t, void const*>> bound;  // (id, adapter) the walk found

  void fault(Entity const* e, std::string const& what) { faults.push_back(nameOf(e) + ": " + what); }

  // `e` must have an adapter on B's output standing first under its id.
  void checkEntry(Entity const* e) {
    Zol::Ptr<Entity::ZolNboAttrLogSa const> a = e->zolNboAttrLogSa(b.out);
    if (!a) return;
    Zol::EntityId const id = a->entityId();
    if (!(id.low & 1)) return fault(e, "its adapter on B has no valid id");
    if (b.demux->reactor(id) != a.ptr()) return fault(e, "its adapter is not the first entry under its id");
    bound.emplace(id.value(), a.ptr());
  }

  // `placed`: e stands where `owner` holds it; false for an entity that only a
  // reference keeps (a member deleted while referenced), whose own place is
  // not checked, only its subtree's.
  void walk(Entity const* e, Entity const* owner, AttributeId at, bool placed = true) {
    if (!reached.insert(e).second) return fault(e, "reached twice");
    if (e->isBeingDestroyed()) return fault(e, "dead, yet reached");
    if (placed && e->parentRaw() != owner)
      fault(e, "its parent is " + nameOf(e->parentRaw()) + ", not " + nameOf(owner));
    if (placed && owner && e->parentAttrId() != at)
      fault(e, "parent attribute " + std::to_string(e->parentAttrId()) + ", held under " + std::to_string(at));
    checkEntry(e);
    G const g = interfaceOf(e);
    if (!g) return fault(e, "no generic interface");
    for (auto const& [attr, kindOfAttr] : attributesOf(*g)) {
    Zol::ZolAttr const* const a = attr;  // a lambda below takes it: no structured binding there
    Kind const kind = kindOfAttr;
      std::string const name = a->name().str();
      switch (kind) {
        case Kind::ref:
        case Kind::ctorRef:
          if (Entity const* t = entityOf(read(*g, a->id()).ptr())) {
            if (t->isBeingDestroyed()) fault(e, name + " refers to a dead entity");
            referenced.insert(t);
          }
          break;
        case Kind::owner:
          if (Entity const* o = entityOf(read(*g, a->id()).ptr()); placed && o != owner)
            fault(e, name + " points at " + nameOf(o) + ", its owner is " + nameOf(owner));
          break;
        case Kind::collection: {
          Zol::ZolAttr const* keyAttr = a->keyAttr();
          forEachMember(*g, a->id(), [&](GC const& k, GC const& m) {
            Entity const* c = entityOf(m.ptr());
            if (!c) return fault(e, name + " holds a null member");
            if (keyAttr) {
              G const cg = interfaceOf(c);
              std::string const own = cg ? text(read(*cg, keyAttr->id()).ptr()) : "?";
              if (own != text(k.ptr())) fault(c, "stored under " + text(k.ptr()) + ", its key is " + own);
            }
            walk(c, e, a->id());
          });
          break;
        }
        case Kind::contained:
          if (Entity const* c = entityOf(read(*g, a->id()).ptr())) walk(c, e, a->id());
          break;
        default:
          break;
      }
    }
  }

  void run() {
    if (!b.demux) return faults.push_back("no demultiplexer");
    for (Zol::Ptr<Entity> const& r : b.demux->roots()) walk(r.ptr(), nullptr, 0);
    // Referenced entities outside the trees, with what they hold; a walk may
    // find more references.
    for (std::set<Entity const*> done; done.size() < referenced.size();) {
      for (Entity const* t : std::set<Entity const*>(referenced))
        if (done.insert(t).second && !reached.count(t) && !t->isBeingDestroyed())
          walk(t, t->parentRaw(), t->parentAttrId(), false);
    }
    for (auto const& [id, a] : b.demux->entries()) {
      Entity const* e = a ? a->zolNotifierEntity() : nullptr;
      if (!e || e->isBeingDestroyed()) {
        faults.push_back("entry " + std::to_string(id.value()) + " stands for no live entity");
        continue;
      }
      if (!bound.count({id.value(), a}))
        faults.push_back("entry " + std::to_string(id.value()) + " of " + nameOf(e) +
                         " is neither in a tree nor referenced from one, or not first under its id");
    }
  }
};

// Every entity the table or the trees reach, counted: the teardown's set.
void collect(Entity* e, std::map<Entity*, Zol::Ptr<Entity>>& out) {
  if (!e || e->isBeingDestroyed() || !out.emplace(e, Zol::Ptr<Entity>(e)).second) return;
  G const g = interfaceOf(e);
  if (!g) return;
  for (auto const& [attr, kindOfAttr] : attributesOf(*g)) {
    Zol::ZolAttr const* const a = attr;  // a lambda below takes it: no structured binding there
    Kind const kind = kindOfAttr;
    if (kind == Kind::ref || kind == Kind::ctorRef || kind == Kind::contained)
      collect(const_cast<Entity*>(entityOf(read(*g, a->id()).ptr())), out);
    else if (kind == Kind::collection)
      forEachMember(*g, a->id(), [&](GC const&, GC const& m) { collect(const_cast<Entity*>(entityOf(m.ptr())), out); });
  }
}

} // namespace

std::string stateOf(Entity const* root) { return root ? genericDump(const_cast<Entity&>(*root)) : std::string(); }

std::string stateOf(Zol::NboAttrLog::Endpoint const& b) {
  if (!b.demux) return {};
  return stateOf(rootOfType(b.demux->roots(), "Quorvane::Status").ptr());
}

std::vector<std::string> auditOf(Zol::NboAttrLog::Endpoint const& b) {
  Audit a{b, {}, {}, {}, {}};
  a.run();
  return a.faults;
}

Delivery deliverAll(Zol::NboAttrLog::Endpoint& b) {
  Delivery d;
  for (;;) {
    try {
      d.records += b.demux->deliver();
      return d;
    } catch (Zol::Exception const& e) {
      bool const internal = dynamic_cast<Zol::InternalException const*>(&e) != nullptr;
      d.internal = d.internal || internal;
      char const* kind = internal                                                        ? "internal"
                         : dynamic_cast<Zol::RangeException const*>(&e)                  ? "range"
                         : dynamic_cast<Zol::AttrLogEntityException const*>(&e)         ? "entity"
                         : dynamic_cast<Zol::ConversionException const*>(&e)            ? "conversion"
                         : dynamic_cast<Zol::NameInUseException const*>(&e)             ? "name in use"
                                                                                        : "other";
      d.errors.push_back(std::string(kind) + ": " + e.what());
      if (!b.demux->unusable().empty()) return d;
    }
  }
}

void tearDown(Zol::NboAttrLog::Endpoint& b) {
  std::map<Entity*, Zol::Ptr<Entity>> all;
  if (b.demux) {
    for (Zol::Ptr<Entity> const& r : b.demux->roots()) collect(r.ptr(), all);
    for (auto const& [id, a] : b.demux->entries())
      if (a) collect(a->zolNotifierEntity(), all);
  }
  // Closed first, so that nothing B's handlers write on clearing reaches anyone.
  // Only the plain references: ctor references are fixed, and no reference
  // cycle runs through one alone.
  b.close();
  for (auto const& [e, held] : all) {
    e->isNondestructingIs(false);
    G const g = Zol::ZolType::genericIf(e, false);
    if (!g) continue;
    for (auto const& [a, kind] : attributesOf(*g))
      if (kind == Kind::ref) g->attributeOp({a->id(), Op::write}, nullptr, nullptr);
  }
  all.clear();
}

long liveObjects() { return Zol::VFPtrInterface::liveObjects(); }

} // namespace testsupport
