"""The text facet of the stream adapters: the writer of every text attribute and
its change handler. The writer is written once (attrlog/TextWriter.cpp); what is
generated here binds it to each attribute: its id, getter, dirty bit and
attribute-cache entry."""

from schema import Type
from gen_attrlog import adapter, notifying
from gen_attrlog_flowout import bit_name, flow_class
from gen_attrlog_output import cache_externs, flow_bit
from gen_registry import RegistryFacet

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"


def texts(t: Type):
    return [a for a in notifying(t) if a.is_text]


def lower(name):
    return name[0].lower() + name[1:]


class TextFacet:
    def __init__(self, schema):
        self.s = schema

    def source(self):
        o = [GENERATED,
             "// The stream adapters' text writers and their change handlers.\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/FlowOuts.h"\n'
             '#include "attrlog/TextWriter.h"\n\n',
             "namespace Quorvane {\n\n", cache_externs(self.s)]
        for t in self.s.types.values():
            if texts(t):
                o.append(self.type_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def type_impl(self, t: Type):
        q = adapter(t.name)
        fo = flow_class(t.flow_out_type)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q))), "namespace {\n"]
        for a in texts(t):
            word, _ = flow_bit(t, a)
            o.append("constexpr attrlog::TextAttr %s%sText{\n"
                     "    %d, [](Zol::Entity const& e) { return static_cast<%s const&>(e).%s(); },\n"
                     "    [](Zol::NboAttrLog::FlowOut& f) { static_cast<%s&>(f).zolDirtyBitSet%d().%s(true); },\n"
                     "    &schema::%s};\n"
                     % (lower(t.name), a.cap, a.id, t.name, a.name, fo, word, bit_name(a),
                        RegistryFacet.cache_entry(t, a)))
        o.append("} // namespace\n\n")
        for a in texts(t):
            o.append("bool %s::zolHandle%sSerialize() { return attrlog::writeText(*this, %s%sText); }\n\n"
                     % (q, a.cap, lower(t.name), a.cap))
            o.append("void %s::on%s() {\n"
                     '  ZOL_TRACE_CALL(this, "on%s()");\n'
                     "  (void)zolHandle%sSerialize();\n}\n\n" % (q, a.cap, a.cap, a.cap))
        return "".join(o)


# The test table -------------------------------------------------------------
def test_cases(schema):
    from gen_attrlog import ctor_args
    o = [GENERATED,
         "// The text writer tests' table over the text attributes (tests only).\n"
         "#pragma once\n\n"
         '#include "attrlog/FlowOuts.h"\n\n'
         "#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::textcases {\n\n"
         "using Sa = Zol::Entity::ZolNboAttrLogSa;\n\n"
         "struct TextCase {\n"
         "  std::string type;\n  Zol::AttributeId id;\n"
         "  std::string handler;     // its trace line\n"
         "  std::string descriptor;  // <type>.<attribute> of the read-only error\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n"
         "  std::function<void(Zol::Entity&, Zol::String8)> set;\n"
         "  std::function<bool(Sa&)> write;    // the writer, called directly\n"
         "  std::function<void(Sa&)> handle;   // the change handler, called directly\n"
         "  std::function<bool(Sa&)> dirty;    // its dirty bit; false without a flow-out\n"
         "};\n\n"
         "inline std::vector<TextCase> const& textCases() {\n  static std::vector<TextCase> const cases = {\n"]
    for t in schema.types.values():
        q = adapter(t.name)
        cast = "static_cast<%s&>" % q
        for a in texts(t):
            word, bit = flow_bit(t, a)
            o.append('    {"%s", %d, "on%s()", "%s.%s",\n'
                     "     [] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); },\n"
                     "     [](Zol::Entity& e, Zol::String8 v) { static_cast<%s&>(e).%sIs(std::move(v)); },\n"
                     "     [](Sa& a) { return %s(a).zolHandle%sSerialize(); },\n"
                     "     [](Sa& a) { %s(a).on%s(); },\n"
                     "     [](Sa& a) { auto f = %s(a).flowOut(); return f && f->zolDirtyBitSet%d().bit(%d); }},\n"
                     % (t.name, a.id, a.cap, t.name, a.name, t.name, ", ".join(ctor_args(t)),
                        t.name, a.name, cast, a.cap, cast, a.cap, cast, word, bit))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::textcases\n")
    return "".join(o)
