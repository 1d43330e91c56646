"""The entity facet: classes, accessors, collections, reactor bases, destruction."""

import textwrap

from schema import Attr, Type

HEADER_TOP = """\
// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.
// The entity classes of the published state with their reactor bases.
#pragma once

#include "entities/Collections.h"
#include "entities/Enums.h"
#include "entities/Export.h"

#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <VmwareVI/Status>
#include <Vxlan/VniOrNone>
#include <Zol/HashMap>
#include <Zol/ListRaw>

namespace Quorvane {

"""


VALUE_KINDS = ("plain", "ctor-setter", "ctor-value", "ctor-ref", "ref", "owner")

# The comment above a run of value accessors, by whether they have setters.
VALUE_DOC = {
    True: "  // <x>() reads a value; <x>Is(v) stores v, and when it differs the reactors hear on<X>().\n",
    False: "  // <x>() reads a value fixed at construction.\n",
}


def reactor_class(t: Type):
    """The reactor base a type's notifications go through."""
    return "%s::NotifieeConst" % t.name


def list_expr(t: Type):
    return "zolReactorList()"


def notify(t: Type, attr_id: int, call: str, indent="  "):
    """A notification pass over the type's reactor list; the subclass variant for role attributes."""
    target = "<%s>" % reactor_class(t) if t.base else ""
    return ("%sif (!zolReactorList().empty())\n"
            "%s  notifyReactors%s(zolReactorList(), %d, [&](%s* r) { r->%s; });\n"
            % (indent, indent, target, attr_id, reactor_class(t), call))


class EntityFacet:
    def __init__(self, schema):
        self.s = schema

    def is_owner(self, t: Type):
        """Whether some owner back-pointer points at entities of this type."""
        return any(a.kind == "owner" and a.target == t.name
                   for u in self.s.types.values() for a in u.attrs)

    # Header ------------------------------------------------------------------
    def header(self):
        out = [HEADER_TOP]
        for t in self.s.types.values():
            out.append("class %s;\n" % t.name)
        out.append("\n")
        for t in self.s.types.values():
            out.append(self.class_decl(t))
            out.append(self.reactor_decl(t))
        out.append("} // namespace Quorvane\n\n")
        out.append("// The entity classes, for code written once for each of them.\n"
                   "#define QUORVANE_ENTITY_TYPES(X) %s\n\n"
                   % " ".join("X(%s)" % t for t in self.s.types))
        out.append(self.key_traits())
        return "".join(out)

    def class_decl(self, t: Type):
        o = []
        o.append("class QUORVANE_EXPORT %s : public %s {\n public:\n" % (t.name, t.cpp_base))
        o.append("  class NotifieeConst;\n  class Notifiee;\n  class _Type;\n  class GenericIf_;\n"
                 "  class ZolNboAttrLogSa;\n")
        if any(a.kind == "value-collection" for a in t.attrs):
            o.append(self.intf_decl(t))
        params = ", ".join("%s %s" % p for p in t.ctor_params())
        o.append("\n  %s%s(%s);\n" % ("explicit " if len(t.ctor) == 1 else "", t.name, params))
        o.append("  ~%s() override;\n\n" % t.name)
        family = None
        for a in t.attrs:
            if a.kind in VALUE_KINDS:
                # One line above each run of value accessors of the same family.
                if family != a.has_setter:
                    o.append(VALUE_DOC[a.has_setter])
                family = a.has_setter
            elif a.kind != "name":
                family = None
            o.append(self.accessor_decls(t, a))
        o.append("  void isNondestructingIs(bool nondestructing) override;\n"
                 "  void zeroReferencesIs(bool zero) override;\n" if t.has_list else "")
        o.append(
            "  Zol::ZolType const* fwkType() const override;\n"
            "  Zol::String8 attributeString(Zol::AttributeId id) const override;\n"
            "  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa const> zolNboAttrLogSa(\n"
            "      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) const override;\n"
            "  bool zolHasAttrLogInterface() const override;\n"
            "  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> zolNboAttrLogSa(\n"
            "      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) override;\n"
            "  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> zolNboAttrLogSaForMsgChannel(\n"
            "      Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const& adapter) const override;\n"
            "  Zol::ValidPtr<Zol::Entity::ZolNboAttrLogSa> zolNboAttrLogSaIs(\n"
            "      Zol_BitSet flags, unsigned number, Zol::Ptr<Zol::NboAttrLog::Out> const& out,\n"
            "      Zol::PtrInterface* owner) override;\n"
            "  Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> zolNboAttrLogSaDel(\n"
            "      Zol::Ptr<Zol::NboAttrLog::Out const> const& out) override;\n\n"
            "  static Zol::ZolType* _fwkType();\n")
        if t.has_list:
            o.append("  // The reactors watching this entity (role subclasses share their base's list).\n"
                     "  Zol::ListRaw<NotifieeConst>& zolReactorList() const noexcept { return reactors_; }\n")
        o.append("\n private:\n")
        if t.member_of:
            o.append("  template <class> friend struct Zol::HashMapLink;\n")
        for owner in sorted({a.owner.name for a in t.member_of}):
            o.append("  friend class %s;\n" % owner)
        if self.is_owner(t):
            o.append("  friend class OwnerPointer<%s>;\n" % t.name)
        if any(a.kind == "contained" for a in t.attrs):
            o.append("  MadeChildren made_;  // outlives the contained fields\n")
        if self.is_owner(t):
            o.append("  OwnerPointers<%s> ownerPointers_;  // the owner back-pointers at this entity\n"
                     % t.name)
        for a in t.attrs:
            if a.has_field:
                o.append("  %s %s{};\n" % (self.field_type(t, a), a.field))
        if t.member_of:
            o.append("  std::uint32_t fwkHmHash = 0;\n"
                     "  Zol::Ptr<%s> fwkHmNext;\n" % t.name)
        if t.has_list:
            o.append("  mutable Zol::ListRaw<NotifieeConst> reactors_;\n")
        o.append("};\n\n")
        return "".join(o)

    def field_type(self, t, a: Attr):
        if a.kind in ("collection", "value-collection"):
            return a.map_type
        if a.kind == "contained":
            return "Zol::Ptr<%s>" % a.vtype
        if a.kind == "owner":
            return "OwnerPointer<%s>" % a.target
        return a.vtype

    @staticmethod
    def value_of(a: Attr):
        """The field of a value attribute as its value."""
        return a.field + (".get()" if a.kind == "owner" else "")

    def intf_decl(self, t):
        return (
            "  // One element of the interface map: an interface name and its flag.\n"
            "  class QUORVANE_EXPORT ZolIntf : public Zol::PtrInterface {\n"
            "   public:\n"
            "    ZolIntf(Zol::String8 key, bool value) noexcept : key_(std::move(key)), value_(value) {}\n"
            "    ~ZolIntf() override;\n"
            "    Zol::String8 const& key() const noexcept { return key_; }\n"
            "    bool value() const noexcept { return value_; }\n\n"
            "   private:\n"
            "    friend class %s;\n"
            "    template <class> friend struct Zol::HashMapLink;\n"
            "    Zol::String8 key_;\n"
            "    bool value_;\n"
            "    std::uint32_t fwkHmHash = 0;\n"
            "    Zol::Ptr<ZolIntf> fwkHmNext;\n"
            "  };\n" % t.name)

    def accessor_decls(self, t, a: Attr):
        o = []
        if a.kind in VALUE_KINDS:
            o.append("  %s %s() const noexcept { return %s; }\n" % (a.ret, a.name, self.value_of(a)))
        if a.has_setter:
            o.append(self.cycle_comment(t, a))
            o.append("  void %sIs(%s %s);\n" % (a.name, a.param, a.name))
        if a.kind == "contained":
            c = "Zol::Ptr<%s>" % a.vtype
            o.append("  // %s: one owned %s made by name, or null.\n" % (a.name, a.vtype))
            o.append("  %s const& %s() const noexcept { return %s; }\n" % (c, a.name, a.field))
            o.append("  // Makes a child with this entity as parent, stored nowhere, told to nobody.\n")
            o.append("  %s new%s(Zol::Name name);\n" % (c, a.cap))
            o.append("  // Keeps the child of that name, else replaces it by a new one and calls on%s().\n"
                     % a.cap)
            o.append("  %s %sIs(Zol::Name name);\n" % (c, a.name))
            o.append("  // Takes the child out (returned, null when none) and then calls on%s().\n" % a.cap)
            o.append("  %s %sDel();\n" % (c, a.name))
        if a.kind == "collection":
            m = a.member
            p = "Zol::Ptr<%s>" % m.name
            args = ", ".join(["%s %s" % (a.key_param, m.ctor[0])] +
                             ["%s %s" % (m.attr(x).param, x) for x in self.extra_args(m)])
            o.append("  // %s: the members keyed by %s, and the member of a key or null.\n"
                     % (a.name, m.ctor[0]))
            o.append("  %s const& %sCollection() const noexcept { return %s; }\n"
                     % (a.map_type, a.name, a.field))
            o.append("  %s %s(%s key) const;\n" % (p, a.name, a.key_param))
            o.append("  // Makes and links a member, told to nobody; it does not look for the key.\n")
            o.append("  %s new%s(%s);\n" % (p, a.cap, args))
            o.append("  // Find-or-create: the key's member%s, or a new one, then on%s(key).\n"
                     % (self.found_doc(m), a.cap))
            o.append("  %s %sIs(%s);\n" % (p, a.name, args))
            o.append("  // Unlinks one member (returned, null when absent) or all, each then on%s(key).\n"
                     % a.cap)
            o.append("  %s %sDel(%s key);\n" % (p, a.name, a.key_param))
            o.append("  %s %sDel(%s::Iterator& it);\n" % (p, a.name, a.map_type))
            o.append("  void %sDelAll();\n" % a.name)
            o.append("  // Calls on%s(key) on the reactors; nothing changes.\n" % a.cap)
            o.append("  void %sNotify(%s key);\n" % (a.name, a.key_param))
        if a.kind == "value-collection":
            o.append("  // %s: flags keyed by text, and the entry of a key or null.\n" % a.name)
            o.append("  %s const& %sCollection() const noexcept { return %s; }\n"
                     % (a.map_type, a.name, a.field))
            o.append("  Zol::Ptr<ZolIntf> %s(Zol::String8 key) const;\n" % a.name)
            o.append("  // Makes and links an entry, told to nobody; it does not look for the key.\n")
            o.append("  Zol::Ptr<ZolIntf> new%s(Zol::String8 key, bool value);\n" % a.cap)
            o.append("  // Stores the flag of a key, adding its entry; a change then calls on%s(key).\n"
                     % a.cap)
            o.append("  void %sIs(Zol::String8 key, bool value);\n" % a.name)
            o.append("  // Unlinks one entry (its flag returned, false when absent) or all, each then on%s(key).\n"
                     % a.cap)
            o.append("  bool %sDel(Zol::String8 key);\n" % a.name)
            o.append("  bool %sDel(%s::Iterator& it);\n" % (a.name, a.map_type))
            o.append("  void %sDelAll();\n" % a.name)
            o.append("  // Calls on%s(key) on the reactors; nothing changes.\n" % a.cap)
            o.append("  void %sNotify(Zol::String8 key);\n" % a.name)
        return "".join(o)

    @staticmethod
    def found_doc(m: Type):
        """What find-or-create does with the arguments of a member it finds."""
        for x in EntityFacet.extra_args(m):
            if m.attr(x).kind == "ctor-ref":
                return " (%s must match)" % x
            if m.attr(x).kind == "ctor-setter":
                return " (%s set)" % x
        return ""

    @staticmethod
    def cycle_comment(t: Type, a: Attr):
        """For a reference whose target can hold this entity again: the counted
        cycle it then forms, and how to break it."""
        chains = a.cycles_back() if a.kind == "ref" else []
        if not chains:
            return ""
        ways = [" then ".join("%s::%s" % (x.owner.name, x.name) for x in c) for c in chains]
        ways = ", ".join(ways[:-1]) + " or " + ways[-1] if len(ways) > 1 else ways[0]
        owners = " or ".join(sorted({m.owner.name for m in t.member_of})) or "owner"
        text = ("A %s that refers back to this %s (%s) closes a cycle of counted "
                "references: its entities outlive the %s that held them. Break it with "
                "%sIs(nullptr) while still holding this %s."
                % (a.name, t.name, ways, owners, a.name, t.name))
        return "".join("  // %s\n" % line for line in textwrap.wrap(text, 86))

    @staticmethod
    def extra_args(m: Type):
        """A member constructor's parameters after the key that the caller gives."""
        return [p for p in m.ctor[1:] if m.attr(p).kind != "owner"]

    def reactor_decl(self, t: Type):
        base = "%s::NotifieeConst" % t.base if t.base else "Zol::Entity::NotifieeConst"
        o = ["class QUORVANE_EXPORT %s::NotifieeConst : public %s {\n public:\n" % (t.name, base),
             "  ~NotifieeConst() override;\n"]
        if t.has_list:
            o.append("  void isRegisteredNotifieeIs(bool registered) const override;\n"
                     "  Zol::Name name() const override;\n"
                     "  void notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) override;\n\n"
                     "  virtual void onIsNondestructing() {}\n")
        for a in t.attrs:
            for h, param in a.handlers:
                o.append("  virtual void %s(%s) {}\n" % (h, param))
        for a in t.collections:
            o.append("  ReactorKeySlot<%s>& %sKeySlot() noexcept { return %sKeySlot_; }\n"
                     % (a.key_type, a.name, a.name))
        o.append("\n protected:\n  NotifieeConst() noexcept = default;\n")
        if t.has_list or t.collections:
            o.append("\n private:\n")
        if t.has_list:
            o.append("  template <class> friend struct Zol::ListRawLink;\n"
                     "  friend struct ReactorBinding<%s, NotifieeConst>;\n" % t.name)
        for a in t.collections:
            o.append("  ReactorKeySlot<%s> %sKeySlot_;\n" % (a.key_type, a.name))
        if t.has_list:
            o.append("  NotifieeConst* zolLrNext = nullptr;\n")
        o.append("};\n\n")
        o.append("class QUORVANE_EXPORT %s::Notifiee : public %s::NotifieeConst {\n"
                 " public:\n  ~Notifiee() override;\n\n"
                 " protected:\n  Notifiee() noexcept = default;\n};\n\n" % (t.name, t.name))
        return "".join(o)

    def key_traits(self):
        o = []
        for t in self.s.types.values():
            if t.member_of:
                o.append("template <>\nstruct Zol::HashMapKey<Quorvane::%s, %s> {\n"
                         "  static %s const& key(Quorvane::%s const& m) noexcept { return m.%s; }\n};\n"
                         % (t.name, t.key_type, t.key_type, t.name, t.key_expr))
            for a in t.attrs:
                if a.kind == "value-collection":
                    o.append("template <>\nstruct Zol::HashMapKey<Quorvane::%s::ZolIntf, Zol::String8> {\n"
                             "  static Zol::String8 const& key(Quorvane::%s::ZolIntf const& e) noexcept {\n"
                             "    return e.key();\n  }\n};\n" % (t.name, t.name))
        return "\n".join(o)

    # Source ------------------------------------------------------------------
    def source(self):
        o = ["// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n",
             '#include "entities/Entities.h"\n\n#include <Zol/Exception>\n#include <Zol/StreamAdapter>\n\n',
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            o.append(self.class_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def class_impl(self, t: Type):
        o = ["// %s %s\n\n" % (t.name, "-" * (76 - len(t.name)))]
        # Constructor: the entity base with the name (a VmEntry has none), then the fields.
        params = ", ".join("%s %s" % p for p in t.ctor_params())
        if t.base:
            inits = ["%s(name, %s)" % (t.base, t.fixed)]
        else:
            inits = ["Zol::Entity(%s)" % ("std::move(name)" if "name" in t.ctor else "Zol::Name()")]
        for p in t.ctor:
            a = t.attr(p)
            if a and a.owner is t and a.has_field:
                inits.append("%s(%s)" % (a.field, p))
        o.append("%s::%s(%s)\n    : %s {}\n\n" % (t.name, t.name, params, ", ".join(inits)))
        o.append(self.destructor(t))
        for a in t.attrs:
            o.append(self.accessor_impls(t, a))
        o.append(self.common_impls(t))
        o.append(self.reactor_impl(t))
        return "".join(o)

    def destructor(self, t: Type):
        # One step per child attribute in ascending id; each says whether it removed any.
        steps = []
        for a in t.attrs:
            if a.kind == "contained":
                steps.append("destructionStep([this] { return bool(%sDel()); })" % a.name)
            elif a.kind == "collection":
                owner_attr = [x for x in a.member.attrs if x.kind == "owner"]
                mend = ""
                if owner_attr:
                    # A member kept alive elsewhere must not point at its dead owner.
                    mend = "[this](%s& m) { ownerPointerDrop(m, &%s::%s, this); }" % (
                        a.vtype, a.vtype, owner_attr[0].field)
                else:
                    mend = "[](%s&) {}" % a.vtype
                steps.append("destroyAllChildren(this, %s, [this](auto& it) { (void)%sDel(it); },\n"
                             "                                  %s)" % (a.field, a.name, mend))
        lo = t.list_owner.name
        o = ["%s::~%s() {\n" % (t.name, t.name)]
        if steps:
            o.append("  // Children go in ascending id, each announced; then the reactors go.\n"
                     "  auto childrenDel = [this] {\n    bool removed = false;\n")
            for step in steps:
                o.append("    removed |= %s;\n" % step)
            o.append("    return removed;\n  };\n  (void)childrenDel();\n")
        if t.has_list or steps:
            o.append("  ReactorBinding<%s, %s::NotifieeConst>::teardown(*this);\n" % (lo, lo))
        if steps:
            o.append("  // Children that reactors added meanwhile go silently, so that none is left\n"
                     "  // with a parent or owner pointer into this entity.\n"
                     "  while (childrenDel()) {\n  }\n")
        if any(a.kind == "contained" for a in t.attrs):
            o.append("  made_.orphan(this);\n")
        if self.is_owner(t):
            o.append("  // Last, so that it covers the members let go above and pointers set meanwhile.\n"
                     "  ownerPointers_.clear();\n")
        o.append("}\n\n")
        if any(a.kind == "value-collection" for a in t.attrs):
            o.append("%s::ZolIntf::~ZolIntf() = default;\n\n" % t.name)
        return "".join(o)

    def accessor_impls(self, t: Type, a: Attr):
        o = []
        if a.has_setter:
            store = ("%s.pointAt(%s)" if a.kind == "owner" else "%s = %s") % (a.field, a.name)
            o.append("void %s::%sIs(%s %s) {\n  if (%s == %s) return;\n  %s;\n"
                     % (t.name, a.name, a.param, a.name, a.name, self.value_of(a), store))
            o.append(notify(t, a.id, "on%s()" % a.cap))
            o.append("}\n\n")
        if a.kind == "contained":
            c = "Zol::Ptr<%s>" % a.vtype
            o.append("%s %s::new%s(Zol::Name name) {\n"
                     "  return newContained<%s>(made_, this, %d, std::move(name));\n}\n\n"
                     % (c, t.name, a.cap, a.vtype, a.id))
            o.append("%s %s::%sIs(Zol::Name name) {\n"
                     "  return containedIs(%s, this, name, [&] { return new%s(name); }, [&] {\n%s  });\n}\n\n"
                     % (c, t.name, a.name, a.field, a.cap, notify(t, a.id, "on%s()" % a.cap, "    ")))
            o.append("%s %s::%sDel() {\n  return containedDel(%s, [&] {\n%s  });\n}\n\n"
                     % (c, t.name, a.name, a.field, notify(t, a.id, "on%s()" % a.cap, "    ")))
        if a.kind == "collection":
            o.append(self.collection_impls(t, a))
        if a.kind == "value-collection":
            o.append(self.intf_impls(t, a))
        return "".join(o)

    def collection_impls(self, t: Type, a: Attr):
        m = a.member
        p = "Zol::Ptr<%s>" % m.name
        key = m.ctor[0]
        extras = self.extra_args(m)
        args = ", ".join(["%s %s" % (a.key_param, key)] + ["%s %s" % (m.attr(x).param, x) for x in extras])
        ctor_args = ", ".join("this" if m.attr(x) and m.attr(x).kind == "owner" else x for x in m.ctor)
        call_args = ", ".join([key] + extras)
        o = []
        o.append("%s %s::%s(%s key) const { return %s(%s.find(key)); }\n\n"
                 % (p, t.name, a.name, a.key_param, p, a.field))
        o.append("%s %s::new%s(%s) {\n  return insertChild(%s, this, %d, %s::adopt(new %s(%s)));\n}\n\n"
                 % (p, t.name, a.cap, args, a.field, a.id, p, m.name, ctor_args))
        # An existing member: its fixed port group must match, a settable argument is set.
        existing = "    return member;\n"
        for x in extras:
            xa = m.attr(x)
            if xa.kind == "ctor-ref":
                existing = ("    if (member->%s() != %s)\n"
                            "      throwPortGroupMismatch(member->entityName(), %s.ptr(), member->%s().ptr());\n"
                            "    return member;\n" % (x, x, x, x))
            elif xa.kind == "ctor-setter":
                existing = "    member->%sIs(%s);\n    return member;\n" % (x, x)
        # The member is held while a setter runs: a reactor may remove it meanwhile.
        o.append("%s %s::%sIs(%s) {\n  if (%s* found = %s.find(%s)) {\n    Zol::Ptr<%s> member(found);\n%s  }\n"
                 "  %s fresh = new%s(%s);\n  %sNotify(%s);\n  return Zol::ValidPtr<%s>(fresh);\n}\n\n"
                 % (p, t.name, a.name, args, m.name, a.field, key, m.name, existing,
                    p, a.cap, call_args, a.name, key, m.name))
        o.append("%s %s::%sDel(%s key) {\n  %s* member = %s.find(key);\n  if (!member) return nullptr;\n"
                 "  return deleteChild(%s, member, [&] { %sNotify(key); });\n}\n\n"
                 % (p, t.name, a.name, a.key_param, m.name, a.field, a.field, a.name))
        o.append("%s %s::%sDel(%s::Iterator& it) {\n  %s* member = it.ptr();\n  if (!member) return nullptr;\n"
                 "  %s key = member->%s;\n"
                 "  return deleteChild(%s, member, [&] { %sNotify(key); });\n}\n\n"
                 % (p, t.name, a.name, a.map_type, m.name, a.key_type, m.key_expr, a.field, a.name))
        o.append(self.delete_all(t, a))
        o.append("void %s::%sNotify(%s key) {\n%s}\n\n"
                 % (t.name, a.name, a.key_param, notify(t, a.id, "on%s(key)" % a.cap)))
        return "".join(o)

    def intf_impls(self, t: Type, a: Attr):
        n, c, f = a.name, a.cap, a.field
        e = "Zol::Ptr<%s::ZolIntf>" % t.name
        o = []
        o.append("%s %s::%s(Zol::String8 key) const { return %s(%s.find(key)); }\n\n" % (e, t.name, n, e, f))
        o.append("%s %s::new%s(Zol::String8 key, bool value) {\n"
                 "  auto entry = %s::adopt(new ZolIntf(std::move(key), value));\n"
                 "  %s.insert(entry.ptr());\n  return entry;\n}\n\n" % (e, t.name, c, e, f))
        o.append("void %s::%sIs(Zol::String8 key, bool value) {\n"
                 "  if (ZolIntf* entry = %s.find(key)) {\n    if (entry->value_ == value) return;\n"
                 "    entry->value_ = value;\n  } else {\n    (void)new%s(key, value);\n  }\n"
                 "  %sNotify(key);\n}\n\n" % (t.name, n, f, c, n))
        # The removed entry is held while its flag is read.
        o.append("bool %s::%sDel(Zol::String8 key) {\n  ZolIntf* entry = %s.find(key);\n"
                 "  if (!entry) return false;\n"
                 "  return deleteChild(%s, entry, [&] { %sNotify(key); })->value_;\n}\n\n"
                 % (t.name, n, f, f, n))
        o.append("bool %s::%sDel(%s::Iterator& it) {\n  ZolIntf* entry = it.ptr();\n"
                 "  if (!entry) return false;\n  Zol::String8 key = entry->key_;\n"
                 "  Zol::Ptr<ZolIntf> const gone = deleteChild(%s, entry, [&] { %sNotify(key); });\n"
                 "  return gone && gone->value_;\n}\n\n"
                 % (t.name, n, a.map_type, f, n))
        o.append(self.delete_all(t, a))
        o.append("void %s::%sNotify(Zol::String8 key) {\n%s}\n\n"
                 % (t.name, n, notify(t, a.id, "on%s(key)" % c)))
        return "".join(o)

    @staticmethod
    def delete_all(t: Type, a: Attr):
        return ("void %s::%sDelAll() {\n"
                "  (void)deleteAllChildren(this, %s, [this](auto& it) { return %sDel(it); });\n}\n\n"
                % (t.name, a.name, a.field, a.name))

    def common_impls(self, t: Type):
        o = []
        if t.has_list:
            o.append("void %s::isNondestructingIs(bool nondestructing) {\n"
                     "  if (nondestructing == isNondestructing()) return;\n"
                     "  Zol::PtrInterface::isNondestructingIs(nondestructing);\n%s}\n\n"
                     % (t.name, notify(t, 6, "onIsNondestructing()")))
            o.append("void %s::zeroReferencesIs(bool) {\n%s}\n\n"
                     % (t.name, notify(t, 5, "onZeroReferences()")))
        o.append("Zol::ZolType const* %s::fwkType() const { return _fwkType(); }\n\n" % t.name)
        named = [a for a in t.attrs if a.kind != "owner"]
        o.append("Zol::String8 %s::attributeString(Zol::AttributeId id) const {\n  switch (id) {\n" % t.name)
        for a in named:
            o.append('    case %d: return Zol::String8("%s");\n' % (a.id, a.name))
        o.append("    default: return %s::attributeString(id);\n  }\n}\n\n" % t.cpp_base)
        o.append("bool %s::zolHasAttrLogInterface() const { return true; }\n\n" % t.name)
        # The other stream adapter operations come with the adapters (tools/gen_attrlog.py).
        o.append(
            "Zol::Ptr<Zol::Entity::ZolNboAttrLogSa const> %s::zolNboAttrLogSa(\n"
            "    Zol::Ptr<Zol::NboAttrLog::Out const> const& out) const {\n"
            "  return const_cast<%s*>(this)->zolNboAttrLogSa(out);\n}\n\n" % (t.name, t.name))
        return "".join(o)

    def reactor_impl(self, t: Type):
        o = []
        if t.has_list:
            b = "ReactorBinding<%s, NotifieeConst>" % t.name
            o.append("%s::NotifieeConst::~NotifieeConst() { %s::destroy(*this); }\n\n" % (t.name, b))
            o.append("void %s::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {\n"
                     "  %s::isRegisteredNotifieeIs(*this, registered);\n}\n\n" % (t.name, b))
            o.append("Zol::Name %s::NotifieeConst::name() const { return %s::name(*this); }\n\n"
                     % (t.name, b))
            o.append("void %s::NotifieeConst::notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) {\n"
                     "  %s::notifierIs(*this, notifier);\n}\n\n" % (t.name, b))
        else:
            o.append("%s::NotifieeConst::~NotifieeConst() = default;\n\n" % t.name)
        o.append("%s::Notifiee::~Notifiee() = default;\n\n" % t.name)
        return "".join(o)
