"""The child-writer part of the attribute-log output: per collection its member
change handler, single-member writer and whole-collection writer; per contained
entity its change handler. The algorithms are the templates of
attrlog/Members.h: this module names, per attribute, the traits they run over
(its id, accessors, dirty key set or bit, has-synced bit, creator)."""

from gen_attrlog import adapter, handler, key_trace, ctor_args, default_of, SAMPLES
from gen_attrlog_children import kind_name
from gen_attrlog_flowout import bit_name, flow_class
from gen_attrlog_output import cache_externs, flow_bit
from gen_registry import RegistryFacet
from schema import Attr, Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"
OUT = "Zol::Ptr<Zol::NboAttrLog::Out> const&"


def traits(t: Type, a: Attr):
    return kind_name(t, a).replace("Kind", "Writer")


class MemberFacet:
    def __init__(self, schema):
        self.s = schema

    def attrs(self):
        return [(t, a) for t in self.s.types.values() for a in t.attrs
                if a.kind in ("contained", "collection", "value-collection")]

    def source(self):
        o = [GENERATED,
             "// The child writers of the stream adapters: member change handlers, single-member\n"
             "// and whole-collection writers, contained-entity handlers (attrlog/Members.h).\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/FlowOuts.h"\n#include "attrlog/Members.h"\n\n'
             "#include <VmwareVI/Status>\n\n",
             "namespace Quorvane {\n\n", cache_externs(self.s), "namespace {\n\n"]
        for t, a in self.attrs():
            o.append(self.traits(t, a))
        o.append("} // namespace\n\n")
        for t, a in self.attrs():
            o.append(self.members(t, a))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def traits(self, t: Type, a: Attr):
        sa, flow = adapter(t.name), flow_class(t.flow_out_type)
        word, bit = flow_bit(t, a)
        o = ["// %s.%s (%d).\nstruct %s {\n" % (t.name, a.name, a.id, traits(t, a)),
             "  static constexpr Zol::AttributeId id = %d;\n  using Sa = %s;\n  using Flow = %s;\n"
             % (a.id, sa, flow),
             "  static Zol::ZolAttr const* descriptor() { return schema::%s; }\n"
             % RegistryFacet.cache_entry(t, a)]
        if a.kind == "contained":
            o.append("  static void mark(Flow& f, bool on) { f.zolDirtyBitSet%d().%s(on); }\n"
                     % (word, bit_name(a)))
            o.append("  static Zol::Ptr<%s> const& child(%s const& e) { return e.%s(); }\n"
                     % (a.vtype, t.name, a.name))
            o.append(self.attach(a))
            o.append("};\n\n")
            return "".join(o)
        cap, key = a.cap, a.key_type
        o.append("  using Key = %s;\n  using Map = %s;\n" % (key, a.map_type))
        o.append("  static Map const& members(%s const& e) { return e.%sCollection(); }\n" % (t.name, a.name))
        o.append("  static void mark(Flow& f, Key const& key, bool on) {\n"
                 "    if (on)\n      f.zolIs%sDirtyIs(key, true);\n    else\n      (void)f.zolIs%sDirtyDel(key);\n  }\n"
                 % (cap, cap))
        o.append("  static auto& keys(Flow& f) { return f.zolIs%sDirtyCollection(); }\n" % cap)
        o.append("  template <class It>\n  static bool del(Flow& f, It& it) { return f.zolIs%sDirtyDel(it); }\n"
                 % cap)
        o.append("  static bool synced(Flow const& f) { return f.zolDirtyBitSet%d().bit(%d); }\n" % (word, bit))
        o.append("  static void syncedIs(Flow& f) { f.zolDirtyBitSet%d().%s(true); }\n" % (word, bit_name(a)))
        w = traits(t, a)
        if a.kind == "value-collection":
            o.append("  // The walk's entry, and a key of the dirty key set (false when it has gone).\n"
                     "  static attrlog::Outcome one(Sa& a, %s::ZolIntf const& m) {\n"
                     "    return attrlog::valueMemberWrite<%s>(a, m.key(), m.value(), false);\n  }\n"
                     "  static attrlog::Outcome one(Sa& a, Key const& key, %s const& e) {\n"
                     "    Zol::Ptr<%s::ZolIntf> const m = e.%s(key);\n"
                     "    return attrlog::valueMemberWrite<%s>(a, key, m ? m->value() : false, !m);\n  }\n"
                     % (t.name, w, t.name, t.name, a.name, w))
        else:
            o.append("  using Member = %s;\n" % a.vtype)
            o.append(self.attach(a))
            o.append("  // The walk's member, and a key of the dirty key set (null when it has gone).\n"
                     "  static attrlog::Outcome one(Sa& a, %s& m) {\n"
                     "    return attrlog::memberWrite<%s>(a, Map::keyOf(m), Zol::Ptr<%s>(&m));\n  }\n"
                     "  static attrlog::Outcome one(Sa& a, Key const& key, %s const& e) {\n"
                     "    return attrlog::memberWrite<%s>(a, key, e.%s(key));\n  }\n"
                     % (a.vtype, w, a.vtype, t.name, w, a.name))
        o.append("};\n\n")
        return "".join(o)

    @staticmethod
    def attach(a: Attr):
        return ("  static Zol::Ptr<Zol::StreamAdapter> attach(Sa& a, Zol::BitSet mask, Zol::Ptr<%s> const& c,\n"
                "                                            %s out) {\n"
                "    return Zol::Ptr<Zol::StreamAdapter>(a.%sNboAttrLogAdapterIs(mask, c, 1, out, a.msgChannel()).ptr());\n"
                "  }\n" % (a.vtype, OUT, a.name))

    def members(self, t: Type, a: Attr):
        sa, w = adapter(t.name), traits(t, a)
        h, param = handler(a)
        if a.kind == "contained":
            return ("void %s::%s() {\n  ZOL_TRACE_CALL(this, \"%s()\");\n"
                    "  attrlog::containedWrite<%s>(*this);\n}\n\n" % (sa, h, h, w))
        o = ["void %s::%s(%s key) {\n  ZOL_TRACE_CALL(this, \"%s(%%s)\", %s);\n"
             "  Zol::Ptr<%s> const e = notifier();\n  if (!e) return;\n" % (sa, h, param, h, key_trace(a), t.name)]
        if a.kind == "value-collection":
            o.append("  Zol::Ptr<%s::ZolIntf> const m = e->%s(key);\n"
                     "  zolHandle%sSerializeSing(key, m ? m->value() : false, !m);\n}\n\n"
                     % (t.name, a.name, a.cap))
            o.append("void %s::zolHandle%sSerializeSing(Zol::String8 key, bool value, bool deleted) {\n"
                     "  (void)attrlog::valueMemberWrite<%s>(*this, key, value, deleted);\n}\n\n"
                     % (sa, a.cap, w))
        else:
            o.append("  zolHandle%sSerializeSing(key, e->%s(key));\n}\n\n" % (a.cap, a.name))
            o.append("void %s::zolHandle%sSerializeSing(%s key, Zol::Ptr<%s> const& member) {\n"
                     "  (void)attrlog::memberWrite<%s>(*this, key, member);\n}\n\n"
                     % (sa, a.cap, a.key_param, a.vtype, w))
        o.append("bool %s::zolHandle%sSerializeColl() { return attrlog::collectionWrite<%s>(*this); }\n\n"
                 % (sa, a.cap, w))
        return "".join(o)


# The test table -------------------------------------------------------------
# Every collection and contained attribute, with how to add and remove a
# member i, what its key is on the wire and how to reach its flow-out state
# (tests only).
def member_key(a: Attr):
    """The C++ key of member i, and its payload on the wire as a std::string."""
    if a.key_type == "Pilvo::EthAddr":
        return ("Pilvo::EthAddr(Pilvo::EthAddr::Bytes{2, 0, 0x5e, 0, 0, std::uint8_t(i)})",
                "std::string{char(2), char(0), char(0x5e), char(0), char(0), char(i)}")
    return ('%s("m" + std::to_string(i))' % a.key_type, '"m" + std::to_string(i)')


def member_args(a: Attr):
    """A member's constructor values after its key: references null, so that its
    record needs no other entity's id."""
    from gen_entities import EntityFacet
    m, out = a.member, []
    for x in EntityFacet.extra_args(m):
        c = m.attr(x)
        if c.kind == "ctor-ref":
            out.append("nullptr")
        elif c.kind == "ctor-setter":
            out.append(default_of(c))
        else:
            out.append(SAMPLES[c.vtype])
    return out


def member_cases(schema):
    facet = MemberFacet(schema)
    o = [GENERATED,
         "// The child writers' table over the collection and contained attributes (tests only).\n"
         "#pragma once\n\n"
         '#include "attrlog/FlowOuts.h"\n\n#include <VmwareVI/Status>\n\n'
         "#include <cstdint>\n#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::membercases {\n\n"
         "using Sa = Zol::Entity::ZolNboAttrLogSa;\n\n"
         "struct CollectionCase {\n"
         "  std::string type, name;\n  Zol::AttributeId id;\n"
         "  bool values;   // intf: an entry is a key and a flag, with no adapter\n"
         "  bool ethKey;   // the key travels as 6 bytes, else as a text\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n"
         "  std::function<void(Zol::Entity&, int)> add;     // member i (an entry true)\n"
         "  std::function<void(Zol::Entity&, int)> del;\n"
         "  std::function<Zol::Entity*(Zol::Entity&, int)> member;  // null for intf or absent\n"
         "  std::function<std::string(int)> key;          // member i's key as the payload carries it\n"
         "  std::function<std::vector<std::string>(Zol::Entity const&)> order;  // keys in walk order\n"
         "  std::function<void(Sa&, int)> handle;         // on<C>(key of i)\n"
         "  std::function<bool(Sa&)> coll;                // zolHandle<C>SerializeColl()\n"
         "  // The flow-out: the keys pending (as key() gives them), marking one, has-synced.\n"
         "  std::function<std::vector<std::string>(Sa&)> dirtyKeys;\n"
         "  std::function<void(Sa&, int)> markKey;\n"
         "  std::function<bool(Sa&)> synced;\n"
         "  std::function<void(Sa&, bool)> syncedIs;\n"
         "};\n\n"
         "struct ContainedCase {\n"
         "  std::string name;\n  Zol::AttributeId id;\n"
         "  std::function<Zol::Entity*(Status&, char const*)> set;  // a child of that name\n"
         "  std::function<void(Status&)> clear;\n"
         "  std::function<void(Sa&)> handle;\n"
         "  std::function<bool(Sa&)> dirty;  // its dirty bit; false without a flow-out\n"
         "};\n\n"
         "template <class K>\nstd::string wireKey(K const& k) {\n"
         "  if constexpr (std::is_same_v<K, Pilvo::EthAddr>)\n"
         "    return std::string(k.bytes().begin(), k.bytes().end());\n"
         "  else\n    return k.str();\n}\n\n"
         "inline std::vector<CollectionCase> const& collectionCases() {\n"
         "  static std::vector<CollectionCase> const cases = {\n"]
    for t, a in facet.attrs():
        if a.kind == "contained":
            continue
        n, sa, cap = t.name, adapter(t.name), a.cap
        key, wire = member_key(a)
        e = "static_cast<%s&>(e)" % n
        ec = "static_cast<%s const&>(e)" % n
        ac = "static_cast<%s&>(a)" % sa
        word, bit = flow_bit(t, a)
        if a.kind == "value-collection":
            add = "%s.%sIs(%s, true);" % (e, a.name, key)
            member = "[](Zol::Entity&, int) -> Zol::Entity* { return nullptr; }"
        else:
            add = "(void)%s.%sIs(%s);" % (e, a.name, ", ".join([key] + member_args(a)))
            member = ("[](Zol::Entity& e, int i) -> Zol::Entity* { return %s.%s(%s).ptr(); }"
                      % (e, a.name, key))
        o.append('    {"%s", "%s", %d, %s, %s,\n' % (n, a.name, a.id,
                                                       "true" if a.kind == "value-collection" else "false",
                                                       "true" if a.key_type == "Pilvo::EthAddr" else "false"))
        o.append("     [] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); },\n" % (n, ", ".join(ctor_args(t))))
        o.append("     [](Zol::Entity& e, int i) { %s },\n" % add)
        o.append("     [](Zol::Entity& e, int i) { (void)%s.%sDel(%s); },\n" % (e, a.name, key))
        o.append("     %s,\n" % member)
        o.append("     [](int i) -> std::string { return %s; },\n" % wire)
        o.append("     [](Zol::Entity const& e) {\n       std::vector<std::string> keys;\n"
                 "       using Map = std::remove_cvref_t<decltype(%s.%sCollection())>;\n"
                 "       for (Map::IteratorConst it(&%s.%sCollection()); it.ptr(); it.advance())\n"
                 "         keys.push_back(wireKey(Map::keyOf(*it.ptr())));\n       return keys;\n     },\n"
                 % (ec, a.name, ec, a.name))
        o.append("     [](Sa& a, int i) { %s.on%s(%s); },\n" % (ac, cap, key))
        o.append("     [](Sa& a) { return %s.zolHandle%sSerializeColl(); },\n" % (ac, cap))
        o.append("     [](Sa& a) {\n       std::vector<std::string> keys;\n       auto f = %s.flowOut();\n"
                 "       if (!f) return keys;\n"
                 "       using Set = std::remove_cvref_t<decltype(f->zolIs%sDirtyCollection())>;\n"
                 "       for (Set::IteratorConst it(&f->zolIs%sDirtyCollection()); it.ptr(); it.advance())\n"
                 "         keys.push_back(wireKey(it.ptr()->key()));\n       return keys;\n     },\n"
                 % (ac, cap, cap))
        o.append("     [](Sa& a, int i) { %s.flowOut()->zolIs%sDirtyIs(%s, true); },\n" % (ac, cap, key))
        o.append("     [](Sa& a) { auto f = %s.flowOut(); return f && f->zolDirtyBitSet%d().bit(%d); },\n"
                 % (ac, word, bit))
        o.append("     [](Sa& a, bool on) { %s.flowOut()->zolDirtyBitSet%d().bitIs(%d, on); }},\n"
                 % (ac, word, bit))
    o.append("  };\n  return cases;\n}\n\n"
             "inline std::vector<ContainedCase> const& containedCases() {\n"
             "  static std::vector<ContainedCase> const cases = {\n")
    for t, a in facet.attrs():
        if a.kind != "contained":
            continue
        sa = adapter(t.name)
        word, bit = flow_bit(t, a)
        o.append('    {"%s", %d,\n     [](%s& s, char const* name) -> Zol::Entity* { return s.%sIs(Zol::Name(name)).ptr(); },\n'
                 "     [](%s& s) { (void)s.%sDel(); },\n"
                 "     [](Sa& a) { static_cast<%s&>(a).on%s(); },\n"
                 "     [](Sa& a) { auto f = static_cast<%s&>(a).flowOut(); return f && f->zolDirtyBitSet%d().bit(%d); }},\n"
                 % (a.name, a.id, t.name, a.name, t.name, a.name, sa, a.cap, sa, word, bit))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::membercases\n")
    return "".join(o)
