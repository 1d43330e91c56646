// What the generic-interface tests share: values and argument lists made through
// type objects, attribute operations by name, a text for every failure, an
// event recorder, and a small state with one entity of every type.
#pragma once

#include "entities/Entities.h"
#include "registry/Registry.h"

#include <Zol/GenericIf>
#include <Zol/Type>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvgen {

using Zol::GenericIf;
using G = Zol::Ptr<GenericIf>;
using GC = Zol::Ptr<GenericIf const>;
using Op = GenericIf::AttributeOp;
using Record = GenericIf::AttributeIteratorConst;

// --- Values -----------------------------------------------------------------

template <class V>
G valueIf(Zol::ZolType const* type, V v, bool isConst = false) {
  return type->genericIf(static_cast<void const*>(&v), isConst);
}
inline G str(char const* s) { return valueIf(Zol::Builtin<Zol::String8>::_fwkType(), Zol::String8(s)); }
inline G name(char const* s) { return valueIf(Zol::Name::_fwkType(), Zol::Name(s)); }
inline G flag(bool b) { return valueIf(Zol::Builtin<bool>::_fwkType(), b); }
inline G number(unsigned n) { return valueIf(Zol::Builtin<unsigned int>::_fwkType(), n); }
inline G eth(char const* s) { return valueIf(Pilvo::EthAddr::_fwkType(), Pilvo::EthAddr::fromText(s)); }
inline G ip(char const* s) {
  return valueIf(Pilvo::IpAddrWithMask::_fwkType(), Pilvo::IpAddrWithMask::fromText(s));
}
inline G list(std::vector<G> entries) { return GenericIf::List_::make(std::move(entries)); }

// A value interface that holds nothing: its voidPtrIs yields null for every type.
class Hollow final : public GenericIf {
 public:
  Hollow() noexcept : GenericIf(false) {}
  Zol::ZolType const* type() const override { return Zol::Builtin<Zol::String8>::_fwkType(); }
  void const* voidPtrIs(Zol::Ptr<Zol::ZolType const> const&) const override { return nullptr; }
};
inline G hollow() { return Zol::Ptr<GenericIf>::adopt(new Hollow); }

// The generic interface of an entity, through its own type object.
inline G gi(Zol::PtrInterface* e, bool isConst = false) { return Zol::ZolType::genericIf(e, isConst); }
template <class E>
G gi(Zol::Ptr<E> const& e, bool isConst = false) {
  return gi(static_cast<Zol::PtrInterface*>(const_cast<std::remove_const_t<E>*>(e.ptr())), isConst);
}

// The text form an interface prints, "null" for none.
inline std::string rep(GenericIf const* g) { return g ? g->strRep().str() : "null"; }
inline std::string rep(G const& g) { return rep(g.ptr()); }
inline std::string rep(GC const& g) { return rep(g.ptr()); }

// The entity an interface wraps (a text form would follow the entity's place).
inline void const* entityOf(GenericIf const* g) {
  return g ? g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(Zol::Entity::_fwkType())) : nullptr;
}
inline void const* entityOf(G const& g) { return entityOf(g.ptr()); }

// --- Operations ---------------------------------------------------------------

inline G op(G const& g, Zol::AttributeId id, std::uint32_t code, GC index = nullptr,
            G value = nullptr) {
  return g->attributeOp({id, static_cast<Op::OpId>(code)}, index, value);
}
inline G read(G const& g, char const* attr, GC index = nullptr) {
  return op(g, g->attributeId(attr), Op::read, std::move(index));
}
inline G write(G const& g, char const* attr, G value, GC index = nullptr) {
  return op(g, g->attributeId(attr), Op::write, std::move(index), std::move(value));
}

// What a call raised, as "<error kind>: <text>", or "none".
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (GenericIf::ConstException const& e) {
    return std::string("const: ") + e.what();
  } catch (GenericIf::BadIndexAttrException const& e) {
    return std::string("index: ") + e.what();
  } catch (GenericIf::OpNotSupportedException const& e) {
    return Zol::format("op %#x%s: ", unsigned(e.op()), e.flag() ? " true" : "").str() + e.what();
  } catch (GenericIf::TypeException const& e) {
    return std::string("type: ") + e.what();
  } catch (GenericIf::UnknownArgException const& e) {
    return std::string("unknown argument: ") + e.what();
  } catch (GenericIf::UnknownAttrException const& e) {
    return std::string("unknown attribute: ") + e.what();
  } catch (Zol::NameInUseException const&) {
    return "name in use";
  } catch (Zol::RangeException const& e) {
    return std::string("range: ") + e.what();
  } catch (Zol::ConversionException const&) {
    return "conversion";
  }
  return "none";
}
inline std::string opFailure(unsigned code, char const* name) {
  return Zol::format("op %#x: %s", code, name).str();
}

// --- Events -------------------------------------------------------------------

// The generic events an interface delivers, as "<id>" or "<id> <key>".
struct Events {
  std::vector<std::string> seen;
  explicit Events(G const& g) {
    g->observerIs([this](GenericIf&, Zol::AttributeId id, GenericIf const* key) {
      seen.push_back(key ? std::to_string(id) + " " + rep(key) : std::to_string(id));
    });
  }
  std::vector<std::string> take() { return std::exchange(seen, {}); }
};

// --- A small state ------------------------------------------------------------

// One entity of every type, each in its owner's collection where it has one.
struct World {
  Zol::Ptr<Quorvane::Status> status = Zol::makePtr<Quorvane::Status>("root");
  Zol::Ptr<Quorvane::PortGroup> pg = status->portGroupIs("pg");
  Zol::Ptr<Quorvane::StandardRole> standardRole = Zol::makePtr<Quorvane::StandardRole>("std");
  Zol::Ptr<Quorvane::PortGroupRole> portGroupRole =
      Zol::makePtr<Quorvane::PortGroupRole>("pgr", Quorvane::PortGroupRoleType::vxlan);
  Zol::Ptr<Quorvane::IntfStatus> intf = status->intfStatusIs("eth0");
  Zol::Ptr<Quorvane::PortGroupSegment> segment = intf->portGroupSegmentIs("seg", pg);
  Zol::Ptr<Quorvane::VmEntry> vm =
      segment->vmEntryIs(Pilvo::EthAddr::fromText("00:50:56:00:00:01"), "vm");
  Zol::Ptr<Quorvane::VtepRole> vtep = status->vtepIs("vtep", pg);
  Zol::Ptr<Quorvane::VtepRole> otherVtep = status->vtepIs("vtep2", nullptr);
  Zol::Ptr<Quorvane::VtepHostNic> nic =
      vtep->vtepHostNicIs("nic", Pilvo::IpAddrWithMask::fromText("10.0.0.1/24"));
  Zol::Ptr<Quorvane::LogicalSwitch> ls = status->logicalSwitchIs("ls");
  Zol::Ptr<Quorvane::LogicalSwitchRole> lsRole = ls->roleIs("lsr", pg);

  World() { pg->roleIs(standardRole); }

  // The entity of a type by its short name.
  Zol::Entity* of(std::string const& type) const {
    std::map<std::string, Zol::Entity*> const all = {
        {"Status", status.ptr()},        {"PortGroup", pg.ptr()},
        {"StandardRole", standardRole.ptr()}, {"PortGroupRole", portGroupRole.ptr()},
        {"IntfStatus", intf.ptr()},      {"PortGroupSegment", segment.ptr()},
        {"VmEntry", vm.ptr()},           {"VtepRole", vtep.ptr()},
        {"VtepHostNic", nic.ptr()},      {"LogicalSwitch", ls.ptr()},
        {"LogicalSwitchRole", lsRole.ptr()}};
    return all.at(type);
  }
  G interfaceOf(std::string const& type, bool isConst = false) const {
    return gi(of(type), isConst);
  }
};

// The eleven entity types by short name, with their type objects.
struct TypeRow {
  char const* name;
  Zol::ZolType* (*type)();
};
inline std::vector<TypeRow> const& allTypes() {
  static std::vector<TypeRow> const rows = {
      {"Status", Quorvane::Status::_fwkType},
      {"IntfStatus", Quorvane::IntfStatus::_fwkType},
      {"PortGroupSegment", Quorvane::PortGroupSegment::_fwkType},
      {"VmEntry", Quorvane::VmEntry::_fwkType},
      {"PortGroup", Quorvane::PortGroup::_fwkType},
      {"PortGroupRole", Quorvane::PortGroupRole::_fwkType},
      {"StandardRole", Quorvane::StandardRole::_fwkType},
      {"VtepRole", Quorvane::VtepRole::_fwkType},
      {"LogicalSwitchRole", Quorvane::LogicalSwitchRole::_fwkType},
      {"VtepHostNic", Quorvane::VtepHostNic::_fwkType},
      {"LogicalSwitch", Quorvane::LogicalSwitch::_fwkType}};
  return rows;
}

// One walk: its record, with the iterator object it owns.
class Walk {
 public:
  explicit Walk(Record r) : r_(std::move(r)) {}
  ~Walk() {
    if (r_.owner) r_.owner->attributeIterator_iterDel(r_);
  }
  Walk(Walk const&) = delete;
  Walk& operator=(Walk const&) = delete;

  bool on() const { return r_.owner->attributeIterator_nonNull(r_); }
  std::string key() const { return rep(r_.owner->attributeIterator_iterKey(r_)); }
  GC keyIf() const { return r_.owner->attributeIterator_iterKey(r_); }
  GC member() const { return r_.owner->attributeIterator_iterObj(r_); }
  void next() { r_.owner->attributeIterator_iterInc(r_); }
  Record const& record() const { return r_; }
  Record cloneRecord() const {
    return Record{r_.owner, r_.id, r_.owner->attributeIterator_iterClone(r_)};
  }
  // The keys from here to the end.
  std::vector<std::string> rest() {
    std::vector<std::string> keys;
    for (; on(); next()) keys.push_back(key());
    return keys;
  }

 private:
  Record r_;
};

} // namespace qvgen
