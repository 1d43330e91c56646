"""The output facet of the stream adapters: the change handlers of the
fixed-size values and references, onIsNondestructing, and doNotification of
every type. The gate, the policy and the records are written once in
attrlog/WritePolicy.h; what is generated here binds them to each attribute (its
id, getter, dirty bit and attribute-cache entry)."""

from schema import Type
from gen_attrlog import adapter, handler, notifying, AttrLogFacet
from gen_attrlog_flowout import bit_name
from gen_registry import RegistryFacet

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"


def written_here(t: Type):
    return [a for a in notifying(t) if a.change_record]


def mark(t: Type, a):
    """The lambda that sets or clears the attribute's dirty bit (None: isNondestructing)."""
    word = 1 if (a is not None and t.base) else 0
    return "[](auto& f, bool on) { f.zolDirtyBitSet%d().%s(on); }" % (word, bit_name(a))


def cache_decls(schema):
    """The declarations of the attribute caches (registry/SchemaTables.cpp), which
    the writers read for the read-only error."""
    o = ["namespace schema {\n"
         "// The attribute caches (registry/SchemaTables.cpp), read for the read-only error.\n"]
    for name in schema.startup:
        if name in schema.types:
            t = schema.types[name]
            o.append("extern Zol::ZolAttr const* %sCache[%d];\n" % (name, RegistryFacet.cache_size(t)))
    o.append("} // namespace schema\n\n")
    return "".join(o)


class OutputFacet:
    def __init__(self, schema):
        self.s = schema

    def source(self):
        o = [GENERATED,
             "// The stream adapters' output: fixed-size and reference change handlers,\n"
             "// onIsNondestructing and doNotification.\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/FlowOuts.h"\n'
             '#include "attrlog/WritePolicy.h"\n\n',
             "namespace Quorvane {\n\n", cache_decls(self.s)]
        for t in self.s.types.values():
            o.append(self.type_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def type_impl(self, t: Type):
        q = adapter(t.name)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q)))]
        if not t.base:
            o.append("void %s::onIsNondestructing() {\n"
                     '  ZOL_TRACE_CALL(this, "onIsNondestructing()");\n'
                     "  attrlog::fixedValueHandler(*this, 6, schema::%s,\n      %s,\n"
                     "      [](%s const& e) { return e.isNondestructing(); });\n}\n\n"
                     % (q, RegistryFacet.cache_entry(t, None), mark(t, None), t.name))
        for a in written_here(t):
            h, _ = handler(a)
            fn = "fixedValueHandler" if a.change_record == "fixed" else "referenceHandler"
            o.append("void %s::%s() {\n"
                     '  ZOL_TRACE_CALL(this, "%s()");\n'
                     "  attrlog::%s(*this, %d, schema::%s,\n      %s,\n"
                     "      [](%s const& e) { return e.%s(); });\n}\n\n"
                     % (q, h, h, fn, a.id, RegistryFacet.cache_entry(t, a), mark(t, a), t.name, a.name))
        o.append(self.dispatch(t))
        return "".join(o)

    def dispatch(self, t: Type):
        """doNotification: each dispatched id to its handler through the virtual
        table, a collection's key given as the handler takes it; others nothing."""
        q = adapter(t.name)
        o = ["void %s::doNotification(Zol::AttributeId id, [[maybe_unused]] void* key) {\n"
             "  switch (id) {\n" % q,
             "    case 6:\n      onIsNondestructing();\n      break;\n"]
        dispatched = set(AttrLogFacet(self.s).dispatched(t))
        for a in notifying(t):
            if a.id not in dispatched:
                continue
            h, param = handler(a)
            if param:
                o.append("    case %d:\n    case %d:\n      %s(*static_cast<%s const*>(key));\n      break;\n"
                         % (a.id, -a.id, h, a.key_type))
            else:
                o.append("    case %d:\n      %s();\n      break;\n" % (a.id, h))
        o.append("    default:\n      break;\n  }\n}\n\n")
        return "".join(o)


# The test table -------------------------------------------------------------
# Every attribute whose change handler writes its own record, with a sample
# value and how its payload decodes, taken from the value types (tests only).
# Each sample is one a mistake would show: a stored enumeration value no
# literal names, the VNI that means none (the default: nothing is set).
PAYLOAD = {
    "bool": (0, 1, "true", "EXPECT_EQ(c.u8(), 1u);"),
    "unsigned int": (0, 4, "7u", "EXPECT_EQ(c.u32(), 7u);"),
    "FTStatus": (1, 0, "FTStatus(3)", "EXPECT_EQ(c.i32(), 3);"),
    "VmwareVI::VmType": (1, 0, "VmwareVI::VmType(2)", "EXPECT_EQ(c.i32(), 2);"),
    "Vxlan::VniOrNone": (1, 0, None, "EXPECT_EQ(c.u32(), 16777216u);"),
    "Pilvo::IpAddrWithMask": (1, 0, "Pilvo::IpAddrWithMask(0x0a000001, 24)",
                              "EXPECT_EQ(c.u32(), 0x0a000001u);\n         EXPECT_EQ(c.u32(), 24u);"),
}
# What a reference may point at, made fresh for each test.
TARGETS = {
    "Zol::Ptr<PortGroupRole>": 'Zol::makePtr<StandardRole>(Zol::Name("r"))',
    "Zol::Ptr<VtepRole const>":
        'Zol::makePtr<VtepRole>(Zol::Name("v"), Zol::makePtr<PortGroup>(Zol::Name("pg")))',
}


def flow_bit(t: Type, a):
    """(word, bit) of an attribute's dirty bit in the adapter's flow-out; a = None
    for isNondestructing, which lives in the direct base's word 0 bit 0."""
    if a is None:
        return 0, 0
    for word, bits in t.flow_out_type.flow_words + (t.flow_words if t.has_flow_out else []):
        for bit, b in bits:
            if b is a:
                return word, bit
    raise KeyError(a.name)


def test_cases(schema):
    from gen_attrlog import ctor_args
    o = [GENERATED,
         "// The output tests' table over the attributes whose handlers write a record (tests only).\n"
         "#pragma once\n\n"
         '#include "attrlog/FlowOuts.h"\n#include "support/AttrLogRecords.h"\n\n'
         "#include <gtest/gtest.h>\n\n#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::outputcases {\n\n"
         "using Sa = Zol::Entity::ZolNboAttrLogSa;\n\n"
         "struct ValueCase {\n"
         "  std::string type;\n  Zol::AttributeId id;\n  std::string handler;\n"
         "  std::string descriptor;  // <declaring type>.<attribute> of the read-only error\n"
         "  bool reference;\n"
         "  std::uint8_t unsized;\n  std::uint32_t fixedSize;\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n"
         "  std::function<void(Zol::Entity&)> set;          // stores the sample (values)\n"
         "  std::function<void(Sa&)> handle;                // calls the handler directly\n"
         "  std::function<bool(Sa&)> dirty;                 // its dirty bit; false without a flow-out\n"
         "  std::function<void(Sa&, bool)> dirtyIs;\n"
         "  std::function<void(testsupport::Cursor&)> payload;  // the sample's (values)\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> makeTarget;  // references\n"
         "  std::function<void(Zol::Entity&, Zol::Entity*)> targetIs;\n"
         "};\n\n"
         "inline std::vector<ValueCase> const& valueCases() {\n  static std::vector<ValueCase> const cases = {\n"]
    for t in schema.types.values():
        q = adapter(t.name)
        make = "[] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); }" % (t.name, ", ".join(ctor_args(t)))
        cast = "static_cast<%s&>" % q
        direct = t
        while direct.base:
            direct = direct.base_type
        rows = [(None, 6, "onIsNondestructing", "%s.isNondestructing" % direct.name)]
        rows += [(a, a.id, handler(a)[0], "%s.%s" % (t.name, a.name)) for a in written_here(t)]
        for a, aid, h, desc in rows:
            word, bit = flow_bit(t, a)
            dirty = ("[](Sa& a) { auto f = %s(a).flowOut(); return f && f->zolDirtyBitSet%d().bit(%d); }"
                     % (cast, word, bit))
            dirty_is = ("[](Sa& a, bool on) { %s(a).flowOut()->zolDirtyBitSet%d().bitIs(%d, on); }"
                        % (cast, word, bit))
            handle = "[](Sa& a) { %s(a).%s(); }" % (cast, h)
            if a is not None and a.change_record == "reference":
                o.append('    {"%s", %d, "%s", "%s", true, 1, 0, %s,\n     [](Zol::Entity&) {}, %s,\n'
                         "     %s,\n     %s,\n     nullptr,\n"
                         "     [] { return Zol::Ptr<Zol::Entity>(%s); },\n"
                         "     [](Zol::Entity& e, Zol::Entity* target) {\n"
                         "       static_cast<%s&>(e).%sIs(Zol::Ptr<%s>(dynamic_cast<%s*>(target)));\n"
                         "     }},\n"
                         % (t.name, aid, h, desc, make, handle, dirty, dirty_is, TARGETS[a.vtype],
                            t.name, a.name, a.target + (" const" if "const" in a.vtype else ""),
                            a.target + (" const" if "const" in a.vtype else "")))
                continue
            if a is None:
                unsized, size, sample, check = 0, 1, "true", "EXPECT_EQ(c.u8(), 1u);"
                set_ = "[](Zol::Entity& e) { e.isNondestructingIs(true); }"
            else:
                unsized, size, sample, check = PAYLOAD[a.vtype]
                set_ = ("[](Zol::Entity&) {}" if sample is None else
                        "[](Zol::Entity& e) { static_cast<%s&>(e).%sIs(%s); }" % (t.name, a.name, sample))
            o.append('    {"%s", %d, "%s", "%s", false, %d, %d, %s,\n     %s,\n     %s,\n     %s,\n     %s,\n'
                     "     [](testsupport::Cursor& c) {\n         %s\n     },\n     nullptr, nullptr},\n"
                     % (t.name, aid, h, desc, unsized, size, make, set_, handle, dirty, dirty_is, check))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::outputcases\n")
    return "".join(o)
