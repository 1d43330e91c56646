"""The attribute-log facet: the stream adapter of every entity type with its
reactor, and the entity operations that attach, find and detach adapters.

The flow-out operations come from gen_attrlog_flowout.py, the child-adapter
operations and doRemountSelf from gen_attrlog_children.py, the readers from
gen_attrlog_input.py, the flow-out drivers and zolInstantiateSerialize from
gen_attrlog_driver.py."""

from schema import Attr, Type

HEADER_TOP = """\
// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.
// The stream adapters of the entity types and their attribute-log reactors.
#pragma once

#include "attrlog/Adapter.h"
#include "entities/Entities.h"

#include <Zol/NboAttrLog>
#include <Zol/NboAttrLogFlow>
#include <Zol/StreamAdapter>

namespace Quorvane {

"""

NOTIFYING_KINDS = ("plain", "ctor-setter", "ref", "contained", "collection", "value-collection")
# Their handlers and writers come from gen_attrlog_members.py.
CHILD_WRITER_KINDS = ("contained", "collection", "value-collection")

OUT = "Zol::Ptr<Zol::NboAttrLog::Out> const&"


def adapter(name):
    return "%s::ZolNboAttrLogSa" % name


def notifying(t: Type):
    """The type's own attributes with a change handler on its adapter, in id order."""
    return [a for a in t.attrs if a.kind in NOTIFYING_KINDS]


def handler(a: Attr):
    """The adapter's change handler of an attribute: (name, parameter)."""
    if a.kind in ("collection", "value-collection"):
        return ("on" + a.cap, a.key_param)
    return ("on" + a.cap, "")


def instantiating(t: Type):
    """The ids of the sync-mode transactions: contained entities and collections."""
    return [a.id for a in t.attrs if a.kind in ("contained", "collection", "value-collection")]


def key_trace(a: Attr):
    """The text of a member key in the call trace."""
    return "key.str().charPtr()" if a.key_type == "Pilvo::EthAddr" else "key.charPtr()"


class AttrLogFacet:
    def __init__(self, schema):
        self.s = schema

    @staticmethod
    def registered(t: Type):
        """The field of the reactor that stands on the entity's list."""
        return "roleReactor" if t.base else "reactor"

    @staticmethod
    def base(t: Type):
        return adapter(t.base) if t.base else "Zol::Entity::ZolNboAttrLogSa"

    @staticmethod
    def has_flowout(t: Type):
        """StandardRole reuses its base level's flow-out class and factory."""
        return not (t.base and not t.attrs)

    def dispatched(self, t: Type):
        """What doNotification dispatches: 6, every notifying attribute by its
        id unless the schema marks it not dispatched, a collection by +id and -id."""
        ids = [6]
        for a in notifying(t):
            if a.not_dispatched:
                continue
            ids.append(a.id)
            if a.kind in ("collection", "value-collection"):
                ids.append(-a.id)
        return ids

    # Header ------------------------------------------------------------------
    def header(self):
        out = [HEADER_TOP]
        for t in self.s.types.values():
            out.append(self.class_decl(t))
        for t in self.s.types.values():
            out.append(self.reactor_decl(t))
        out.append("} // namespace Quorvane\n")
        return "".join(out)

    def class_decl(self, t: Type):
        n = t.name
        o = ["// The stream adapter of a %s: one per entity and output.\n" % n,
             "class QUORVANE_EXPORT %s : public %s {\n public:\n" % (adapter(n), self.base(t)),
             "  class ZolNboAttrLogSaAdapter_;\n"]
        if self.has_flowout(t):
            o.append("  class FlowOut;\n")
        o.append("\n  // Made by the entity's attach and by the child-adapter creators, inactive;\n"
                 "  // the caller activates it. Registers its reactor at the head of the entity's\n"
                 "  // list%s, then runs the sync-mode transactions.\n"
                 % (" (and unregisters its base level's)" if t.base else ""))
        o.append("  ZolNboAttrLogSa(Zol_BitSet bits, Zol::Ptr<%s> const& entity, unsigned flags,\n"
                 "                  %s out, Zol::PtrInterface* parent);\n" % (n, OUT))
        o.append("  ~ZolNboAttrLogSa() override;\n\n")
        o.append("  // Virtual operations, in slot order.\n")
        o.append("  void hasNotificationActiveIs(bool active) override;\n"
                 "  void notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) override;\n"
                 "  Zol::AttributeId handleAttrFlowOut(Zol::AttributeId from) override;\n"
                 "  void freeResyncState(Zol::Ptr<Zol::NboAttrLog::FlowOut> const& flowOut) override;\n"
                 "  bool zolInstantiateSerialize() override;\n"
                 "  Zol::Entity const* zolNotifierEntity() const override;\n"
                 "  Zol::Entity* zolNotifierEntity() override;\n"
                 "  void doSerializeOrphan() override;\n"
                 "  void handleAttrDeserialization(Zol::AttributeId id, DeserializationOptions options,\n"
                 "                                 unsigned n, Zol::Ptr<Zol::NboAttrLog::In> const& in) override;\n"
                 "  void handleAttrTransaction(Zol::AttributeId id, AttrTransactionType kind, unsigned n) override;\n")
        if self.has_flowout(t):
            o.append("  Zol::Ptr<Zol::NboAttrLog::FlowOut> flowOutIs(%s out,\n"
                     "                                               Zol::ConnectDesc const& desc, bool b,\n"
                     "                                               Zol::AttributeId start) override;\n"
                     % OUT)
        ids = self.dispatched(t)
        skipped = [a for a in notifying(t) if a.not_dispatched]
        o.append("  // Runs the change handler of id %s%s.\n"
                 % (", ".join(str(i) for i in ids),
                    "; not %s" % ", ".join("%d (%s)" % (a.id, a.name) for a in skipped) if skipped else ""))
        o.append("  void doNotification(Zol::AttributeId id, void* key) override;\n"
                 "  void syncModeIs(SyncMode mode) override;\n"
                 "  void zolDoZombieReactors(bool zombie) override;\n"
                 "  void doRemountSelf(%s out) override;\n" % OUT)
        o.append("  // The change handlers, in attribute-id order.\n")
        o.append("  void onIsNondestructing() override;\n" if t.base else
                 "  virtual void onIsNondestructing();\n")
        for a in notifying(t):
            h, param = handler(a)
            o.append("  virtual void %s(%s);\n" % (h, param + " key" if param else ""))
        o.append("\n  // The watched entity, counted; null when there is none.\n"
                 "  Zol::Ptr<%s> notifier() const;\n" % n)
        if self.has_flowout(t):
            o.append("  // The pending flow-out, of this type's class; null when none is pending.\n"
                     "  Zol::Ptr<FlowOut> flowOut() const;\n")
        o.append(self.writer_decls(t))
        o.append(self.child_decls(t))
        o.append("\n protected:\n" if not t.base else "\n private:\n")
        o.append("  Zol::Ptr<ZolNboAttrLogSaAdapter_> %s;\n" % self.registered(t))
        o.append("};\n\n")
        return "".join(o)

    @staticmethod
    def writer_decls(t: Type):
        o = []
        texts = [a for a in notifying(t) if a.is_text]
        if texts:
            o.append("  // Text writers: true when the whole value is written.\n")
            for a in texts:
                o.append("  bool zolHandle%sSerialize();\n" % a.cap)
        for a in t.collections:
            o.append("  // %s: one member (or its deletion), and the whole collection (true when done).\n"
                     % a.name)
            if a.kind == "value-collection":
                o.append("  void zolHandle%sSerializeSing(Zol::String8 key, bool value, bool deleted);\n"
                         % a.cap)
            else:
                o.append("  void zolHandle%sSerializeSing(%s key, Zol::Ptr<%s> const& member);\n"
                         % (a.cap, a.key_param, a.vtype))
            o.append("  bool zolHandle%sSerializeColl();\n" % a.cap)
        return "".join(o)

    @staticmethod
    def child_decls(t: Type):
        o = []
        for a in t.child_attrs:
            c, ca = a.vtype, adapter(a.vtype)
            o.append("  // The adapter of a %s child on this adapter's output: attach (with its\n"
                     "  // child-creation record), detach, and an accessor that answers null.\n" % a.name)
            o.append("  Zol::Ptr<%s> %sNboAttrLogAdapterIs(Zol_BitSet bits, Zol::Ptr<%s> const& child,\n"
                     "      unsigned flags, %s out, Zol::PtrInterface* parent);\n" % (ca, a.name, c, OUT))
            o.append("  Zol::Ptr<%s> %sNboAttrLogAdapterDel(Zol::Ptr<%s> const& child);\n" % (ca, a.name, c))
            o.append("  Zol::Ptr<%s> %sNboAttrLogAdapter(Zol::Ptr<%s const> const& child);\n" % (ca, a.name, c))
            o.append("  Zol::Ptr<%s> %sNboAttrLogAdapter(Zol::Ptr<%s const> const& child) const;\n"
                     % (ca, a.name, c))
        return "".join(o)

    def reactor_decl(self, t: Type):
        n = t.name
        r = "%s::ZolNboAttrLogSaAdapter_" % adapter(n)
        o = ["// Stands on a %s's reactor list for its stream adapter and forwards each\n"
             "// change to the adapter's handler of the same name, called directly.\n" % n,
             "class QUORVANE_EXPORT %s final\n"
             "    : public attrlog::AdapterReactor<%s::Notifiee, %s> {\n public:\n"
             % (r, n, adapter(n)),
             "  ZolNboAttrLogSaAdapter_(Zol::Ptr<%s> const& entity, Zol::Ptr<%s> const& adapter);\n"
             % (n, adapter(n)),
             "  ~ZolNboAttrLogSaAdapter_() override;\n"
             "  static Zol::Ptr<ZolNboAttrLogSaAdapter_> ZolNboAttrLogSaAdapter_Is(\n"
             "      Zol::Ptr<%s> const& entity, Zol::Ptr<%s> const& adapter);\n\n" % (n, adapter(n)),
             "  void onIsNondestructing() override;\n"]
        # The reactor base's keyless handlers of a collection stay as they are.
        for a in t.collections:
            o.append("  using %s::Notifiee::on%s;\n" % (n, a.cap))
        for a in notifying(t):
            h, param = handler(a)
            o.append("  void %s(%s) override;\n" % (h, param + " key" if param else ""))
        o.append("};\n\n")
        return "".join(o)

    # Source ------------------------------------------------------------------
    def source(self):
        o = ["// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n",
             '#include "attrlog/Adapters.h"\n\n',
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            o.append(self.class_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def class_impl(self, t: Type):
        n = t.name
        q = adapter(n)
        reg = self.registered(t)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q)))]
        o.append(self.entity_ops(t))
        ids = instantiating(t)
        tx = ""
        if ids:
            tx = "%sSyncModeTransactions" % (n[0].lower() + n[1:])
            o.append("namespace {\n// The sync-mode transactions of a %s adapter, in call order; each calls the\n"
                     "// type's own handler directly.\n"
                     "constexpr Zol::AttributeId %sIds[] = {%s};\n"
                     "void %s(%s& a, Zol::Ptr<Zol::NboAttrLog::Demuxer> const& demux) {\n"
                     "  attrlog::syncModeTransactions(a, demux, %sIds,\n"
                     "      [&a](Zol::AttributeId id, Zol::StreamAdapter::AttrTransactionType kind) {\n"
                     "        a.%s::handleAttrTransaction(id, kind, 0);\n"
                     "      });\n}\n}  // namespace\n\n"
                     % (n, tx, ", ".join(str(i) for i in ids), tx, q, tx, q))
        # Constructor: one level (a role adapter's base level is built first).
        o.append("%s::ZolNboAttrLogSa(Zol_BitSet bits, Zol::Ptr<%s> const& entity, unsigned flags,\n"
                 "                                  %s out, Zol::PtrInterface* parent)\n"
                 "    : %s(bits, %sflags, out, parent) {\n"
                 % (q, n, OUT, self.base(t), "entity, " if t.base else ""))
        o.append("  attrlog::levelConstruct(*this, %s, entity, [&] {\n" % reg)
        if t.base:
            o.append("    reactor->isRegisteredNotifieeIs(false);\n")
        o.append("    %s::notifierIs(entity);\n" % q)
        if ids:
            o.append("    %s(*this, Zol::StreamAdapter::streamDemuxer());\n" % tx)
        o.append("  });\n}\n\n")
        # Destructor: the hold becomes counted again for the base to release.
        o.append("%s::~ZolNboAttrLogSa() {\n  isWeakReferenceIs(false);\n"
                 "  attrlog::reactorRelease(%s);\n}\n\n" % (q, reg))
        # Activity, re-pointing, the entity, zombies, the sync mode.
        lower = ("%s::hasNotificationActiveIs(active)" % self.base(t)) if t.base else \
            "Zol::StreamAdapter::hasNotificationActiveIs(active)"
        o.append("void %s::hasNotificationActiveIs(bool active) {\n"
                 "  attrlog::adapterActivityIs(*this, active, [&] { %s; }, %s.ptr());\n}\n\n"
                 % (q, lower, reg))
        o.append("void %s::notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) {\n"
                 "  attrlog::repoint(*this, dynamic_cast<%s const*>(notifier.ptr()), %s.ptr()%s);\n}\n\n"
                 % (q, n, reg, ", reactor.ptr()" if t.base else ""))
        o.append("Zol::Ptr<%s> %s::notifier() const {\n"
                 "  return Zol::Ptr<%s>(const_cast<%s*>(\n"
                 "      static_cast<%s const*>(Zol::PtrInterface::NotifieeConst::notifier())));\n}\n\n"
                 % (n, q, n, n, n))
        o.append("Zol::Entity const* %s::zolNotifierEntity() const {\n"
                 "  return static_cast<%s const*>(Zol::PtrInterface::NotifieeConst::notifier());\n}\n\n"
                 % (q, n))
        o.append("Zol::Entity* %s::zolNotifierEntity() {\n"
                 "  return const_cast<%s*>(static_cast<%s const*>(Zol::PtrInterface::NotifieeConst::notifier()));\n}\n\n"
                 % (q, n, n))
        o.append("void %s::zolDoZombieReactors(bool zombie) {\n"
                 "  attrlog::adapterZombieIs(*this, zombie, %s.ptr());\n}\n\n" % (q, reg))
        o.append("void %s::syncModeIs(SyncMode mode) {\n  %s::syncModeIs(mode);\n"
                 % (q, self.base(t) if t.base else "Zol::StreamAdapter"))
        if ids:
            o.append("  %s(*this, streamDemuxer());\n" % tx)
        o.append("}\n\n")
        # handleAttrTransaction comes from gen_attrlog_input_members.py.
        # onIsNondestructing of the direct types, the handlers that write a record
        # themselves and doNotification come from gen_attrlog_output.py, the text
        # writers and their handlers from gen_attrlog_text.py, doSerializeOrphan
        # from gen_attrlog_creation.py.
        if t.base:
            o.append("// Only the base level's handler writes isNondestructing.\n"
                     "void %s::onIsNondestructing() { %s::onIsNondestructing(); }\n\n" % (q, self.base(t)))
        for a in notifying(t):
            if a.change_record or a.is_text or a.kind in CHILD_WRITER_KINDS:
                continue
            h, param = handler(a)
            if param:
                o.append('void %s::%s(%s key) { ZOL_TRACE_CALL(this, "%s(%%s)", %s); }\n\n'
                         % (q, h, param, h, key_trace(a)))
            else:
                o.append('void %s::%s() { ZOL_TRACE_CALL(this, "%s()"); }\n\n' % (q, h, h))
        o.append(self.reactor_impl(t))
        return "".join(o)

    def entity_ops(self, t: Type):
        n = t.name
        q = adapter(n)
        return (
            "Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> %s::zolNboAttrLogSa(\n"
            "    Zol::Ptr<Zol::NboAttrLog::Out const> const& out) {\n"
            "  return attrlog::lookup(*this, out.ptr());\n}\n\n"
            "Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> %s::zolNboAttrLogSaForMsgChannel(\n"
            "    Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const& adapter) const {\n"
            "  return attrlog::forMsgChannel(*this, adapter.ptr());\n}\n\n"
            "Zol::ValidPtr<Zol::Entity::ZolNboAttrLogSa> %s::zolNboAttrLogSaIs(\n"
            "    Zol_BitSet bits, unsigned number, %s out, Zol::PtrInterface* owner) {\n"
            "  return attrlog::attach<%s>(*this, bits, number, out, owner);\n}\n\n"
            "Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> %s::zolNboAttrLogSaDel(\n"
            "    Zol::Ptr<Zol::NboAttrLog::Out const> const& out) {\n"
            "  return attrlog::detach(*this, out);\n}\n\n"
            % (n, n, n, OUT, q, n))

    def reactor_impl(self, t: Type):
        n = t.name
        q = adapter(n)
        r = "%s::ZolNboAttrLogSaAdapter_" % q
        o = ["%s::ZolNboAttrLogSaAdapter_(Zol::Ptr<%s> const& entity, Zol::Ptr<%s> const& adapter)\n"
             "    : AdapterReactor(entity, adapter.ptr()) {}\n\n" % (r, n, q),
             "%s::~ZolNboAttrLogSaAdapter_() = default;\n\n" % r,
             "Zol::Ptr<%s> %s::ZolNboAttrLogSaAdapter_Is(\n"
             "    Zol::Ptr<%s> const& entity, Zol::Ptr<%s> const& adapter) {\n"
             "  return attrlog::reactorIs<ZolNboAttrLogSaAdapter_>(entity, adapter);\n}\n\n" % (r, r, n, q),
             "void %s::onIsNondestructing() {\n  if (auto* a = adapter()) a->%s::onIsNondestructing();\n}\n\n"
             % (r, q)]
        for a in notifying(t):
            h, param = handler(a)
            o.append("void %s::%s(%s) {\n  if (auto* a = adapter()) a->%s::%s(%s);\n}\n\n"
                     % (r, h, param + " key" if param else "", q, h, "key" if param else ""))
        return "".join(o)


# The test table -------------------------------------------------------------
# What the attribute-log tests change on each type and expect in the call trace,
# taken from the attributes' kinds and value types (not from the adapters'
# forwarding above), with sample values that differ from every default.
SAMPLES = {
    "Zol::String8": 'Zol::String8("changed")',
    "bool": "true",
    "unsigned int": "7u",
    "FTStatus": "ftActive",
    "VmwareVI::VmType": "VmwareVI::VmTypeInstance(1)",
    "Vxlan::VniOrNone": "Vxlan::VniOrNone(5)",
    "Pilvo::IpAddrWithMask": "Pilvo::IpAddrWithMask(0x0a000001, 24)",
    "Pilvo::EthAddr": 'Pilvo::EthAddr::fromText("00:11:22:33:44:55")',
    "PortGroupRoleType": "vtep",
    "Zol::Ptr<PortGroupRole>": 'Zol::makePtr<StandardRole>(Zol::Name("r"))',
    "Zol::Ptr<VtepRole const>": 'Zol::makePtr<VtepRole>(Zol::Name("v"), Zol::makePtr<PortGroup>(Zol::Name("pg")))',
    "Zol::Ptr<PortGroup const>": 'Zol::makePtr<PortGroup>(Zol::Name("pg"))',
}
KEY_SAMPLES = {"Zol::Name": ('Zol::Name("m")', "m"),
               "Zol::String8": ('Zol::String8("m")', "m"),
               "Pilvo::EthAddr": (SAMPLES["Pilvo::EthAddr"], "00:11:22:33:44:55")}


def ctor_args(t: Type):
    out = []
    for p in t.ctor:
        a = t.attr(p)
        if p == "name":
            out.append('Zol::Name("e")')
        elif a.kind == "owner":
            out.append("nullptr")
        else:
            out.append(SAMPLES[a.vtype] if a.kind != "ctor-setter" else default_of(a))
    return out


def default_of(a: Attr):
    """A constructor value that the sample changes."""
    return {"Zol::String8": 'Zol::String8("first")',
            "Pilvo::IpAddrWithMask": "Pilvo::IpAddrWithMask(0x0a000002, 16)"}[a.vtype]


def test_cases(schema):
    o = ["// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"
         "// The attribute-log tests' table over the types (tests only).\n#pragma once\n\n"
         '#include "attrlog/Adapters.h"\n\n#include <cstddef>\n#include <cstring>\n#include <functional>\n'
         '#include <string>\n#include <vector>\n\n'
         "namespace Quorvane::attrlogcases {\n\n"
         "// The slot of a virtual member function: under the Itanium C++ ABI a pointer\n"
         "// to a virtual member holds one plus the slot's byte offset in the virtual table.\n"
         "template <class F>\nstd::ptrdiff_t slotOf(F f) {\n"
         "  static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));\n"
         "  std::ptrdiff_t words[2];\n  std::memcpy(words, &f, sizeof f);\n"
         "  return words[0] % std::ptrdiff_t(sizeof(void*)) == 1 ? (words[0] - 1) / std::ptrdiff_t(sizeof(void*))\n"
         "                                                      : -1;  // not virtual\n}\n\n"
         "// A change of one attribute and the call it must reach on the adapter, with\n"
         "// the slot of the adapter's handler of that name.\n"
         "struct Change {\n  Zol::AttributeId id;\n  std::string trace;\n"
         "  std::function<void(Zol::Entity&)> apply;\n  std::ptrdiff_t slot;\n};\n\n"
         "struct TypeCase {\n  std::string name;\n  bool role;  // the adapter has a PortGroupRole level\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n  std::vector<Change> changes;\n"
         "  std::vector<Zol::AttributeId> transactions;  // contained entities and collections\n"
         "  // The entity's reactor list, from its head.\n"
         "  std::vector<Zol::PtrInterface::NotifieeConst const*> (*reactors)(Zol::Entity const&);\n"
         "  // The reactor's slots of onIsNondestructing and zolDoZombieReactors, and the\n"
         "  // number of attribute handlers of its reactor base (its base's included).\n"
         "  std::ptrdiff_t reactorNondestructingSlot, reactorZombieSlot;\n"
         "  int reactorBaseHandlers;\n};\n\n"
         "template <class E>\nstd::vector<Zol::PtrInterface::NotifieeConst const*> reactorsOf(Zol::Entity const& e) {\n"
         "  std::vector<Zol::PtrInterface::NotifieeConst const*> out;\n"
         "  using R = std::remove_cvref_t<decltype(*static_cast<E const&>(e).zolReactorList().head())>;\n"
         "  for (R* r = static_cast<E const&>(e).zolReactorList().head(); r; r = Zol::ListRawLink<R>::of(*r))\n"
         "    out.push_back(r);\n  return out;\n}\n\n"
         "inline std::vector<TypeCase> const& typeCases() {\n  static std::vector<TypeCase> const cases = {\n"]
    from gen_entities import EntityFacet
    for t in schema.types.values():
        n = t.name
        q = adapter(n)
        changes = ['      {6, "onIsNondestructing()", [](Zol::Entity& e) { e.isNondestructingIs(true); },\n'
                   '       slotOf(&%s::onIsNondestructing)}' % q]
        for a in t.attrs:
            cast = "static_cast<%s&>(e)" % n
            if a.kind in ("plain", "ctor-setter", "ref"):
                call, line = "%s.%sIs(%s)" % (cast, a.name, SAMPLES[a.vtype]), "on%s()" % a.cap
            elif a.kind == "contained":
                call, line = '%s.%sIs(Zol::Name("c"))' % (cast, a.name), "on%s()" % a.cap
            elif a.kind == "value-collection":
                call, line = '%s.%sIs(Zol::String8("m"), true)' % (cast, a.name), "on%s(m)" % a.cap
            elif a.kind == "collection":
                m = a.member
                key, shown = KEY_SAMPLES[a.key_type]
                extra = [SAMPLES[m.attr(x).vtype] if m.attr(x).kind != "ctor-setter" else default_of(m.attr(x))
                         for x in EntityFacet.extra_args(m)]
                call = "%s.%sIs(%s)" % (cast, a.name, ", ".join([key] + extra))
                line = "on%s(%s)" % (a.cap, shown)
            else:
                continue
            changes.append('      {%d, "%s", [](Zol::Entity& e) { (void)%s; },\n       slotOf(&%s::on%s)}'
                           % (a.id, line, call, q, a.cap))
        tx = ", ".join(str(i) for i in instantiating(t))
        r = q + "::ZolNboAttrLogSaAdapter_"
        base_handlers = sum(len(a.handlers) for a in t.all_attrs)
        o.append('    {"%s", %s,\n     [] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); },\n'
                 "     {\n%s\n     },\n     {%s}, &reactorsOf<%s>,\n"
                 "     slotOf(&%s::onIsNondestructing), slotOf(&%s::zolDoZombieReactors), %d},\n"
                 % (n, "true" if t.base else "false", n, ", ".join(ctor_args(t)), ",\n".join(changes), tx, n,
                    r, r, base_handlers))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::attrlogcases\n")
    return "".join(o)
