"""The driver facet of the stream adapters: per type its flow-out driver's steps
and its first instantiation (zolInstantiateSerialize). The driver is written
once (attrlog/Driver.h); what is generated here is each type's table: one step
per attribute that can be pending, in id order, with its kind, dirty bit and
the handler or writer it calls."""

from schema import Attr, Type
from gen_attrlog import adapter, handler
from gen_attrlog_output import flow_bit

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"
FRAMEWORK = "Zol::StreamAdapter"


def steps(t: Type):
    """The attributes the type's own level flows out, in id order: None stands
    for isNondestructing (6), which a role subclass leaves to its base level.
    A type without attributes of its own (StandardRole) has no level."""
    if t.base:
        return [a for a in t.attrs if a.flow_bit]
    return [None] + [a for a in t.attrs if a.flow_bit]


def kind(a: Attr):
    """F, R, E, T or C, as the drivers' tables name them."""
    if a is None:
        return "F"
    if a.flow_bit == "synced":
        return "C"
    if a.is_text:
        return "T"
    return {"ref": "R", "contained": "E"}.get(a.kind, "F")


def step_id(a):
    return 6 if a is None else a.id


def lower(t: Type):
    """Whose driver serves the ids below the type's first step."""
    return adapter(t.base) if t.base else FRAMEWORK


def instantiating(t: Type):
    """The attributes zolInstantiateSerialize writes whole: contained entities and
    entity collections (a collection of plain values is not instantiated)."""
    return t.child_attrs


def lower_name(t: Type):
    return t.name[0].lower() + t.name[1:]


class DriverFacet:
    def __init__(self, schema):
        self.s = schema

    def source(self):
        o = [GENERATED,
             "// The stream adapters' flow-out drivers and first instantiation.\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/Driver.h"\n#include "attrlog/FlowOuts.h"\n\n',
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            o.append(self.type_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def step(self, t: Type, a):
        q = adapter(t.name)
        k = kind(a)
        if k == "C":
            return "attrlog::collectionStep<%s>(%d, &%s::zolHandle%sSerializeColl)" % (q, a.id, q, a.cap)
        word, bit = flow_bit(t, a)
        if k == "T":
            return ("attrlog::textStep<%s>(%d, %d, %d, &%s::zolHandle%sSerialize)"
                    % (q, a.id, word, bit, q, a.cap))
        h = "onIsNondestructing" if a is None else handler(a)[0]
        return "attrlog::handlerStep<%s>(%d, %d, %d, &%s::%s)" % (q, step_id(a), word, bit, q, h)

    def type_impl(self, t: Type):
        q = adapter(t.name)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q)))]
        own = steps(t)
        if own:
            table = "%sSteps" % lower_name(t)
            o.append("namespace {\n// %s\nconstexpr attrlog::Step<%s> %s[] = {\n"
                     % (", ".join("%d %s %s" % (step_id(a), a.name if a else "isNondestructing", kind(a))
                                  for a in own), q, table))
            o.append("".join("    %s,\n" % self.step(t, a) for a in own))
            o.append("};\n}  // namespace\n\n")
            o.append("Zol::AttributeId %s::handleAttrFlowOut(Zol::AttributeId from) {\n"
                     "  return attrlog::flowOutDriver<%s>(*this, from, %s);\n"
                     "}\n\n" % (q, lower(t), table))
        else:
            o.append("// No attribute of its own: its base level's driver.\n"
                     "Zol::AttributeId %s::handleAttrFlowOut(Zol::AttributeId from) {\n"
                     "  return %s::handleAttrFlowOut(from);\n}\n\n" % (q, lower(t)))
        base = lower(t)
        inst = instantiating(t)
        if not inst:
            o.append("bool %s::zolInstantiateSerialize() { return %s::zolInstantiateSerialize(); }\n\n"
                     % (q, base))
            return "".join(o)
        o.append("// The base's answer; each instantiating attribute is written whole, in id\n"
                 "// order, whatever the writers answer and whether the flow may go on.\n"
                 "bool %s::zolInstantiateSerialize() {\n"
                 "  bool const result = %s::zolInstantiateSerialize();\n" % (q, base))
        for a in inst:
            if a.kind == "contained":
                o.append("  %s();\n" % handler(a)[0])
            else:
                o.append("  (void)zolHandle%sSerializeColl();\n" % a.cap)
        o.append("  return result;\n}\n\n")
        return "".join(o)


# The test table -------------------------------------------------------------
# Per type the steps of its whole driver (a role subclass's with its base
# level's first), how to reach each step's pending state in the flow-out, the
# attributes without a step, where the own level starts, and the attributes
# zolInstantiateSerialize writes (tests only).
def whole_steps(t: Type):
    """(declaring type, attribute) of every step the adapter's driver runs, in id order."""
    out = []
    if t.base:
        out += whole_steps(t.base_type)
    return out + [(t, a) for a in steps(t)]


def driver_cases(schema):
    from gen_attrlog import ctor_args
    o = [GENERATED,
         "// The driver tests' table over the types and their steps (tests only).\n"
         "#pragma once\n\n"
         '#include "attrlog/FlowOuts.h"\n\n'
         "#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::drivercases {\n\n"
         "using Sa = Zol::Entity::ZolNboAttrLogSa;\n\n"
         "struct StepCase {\n"
         "  Zol::AttributeId id;\n"
         "  char kind;  // F fixed-size, R reference, E contained, T text, C collection\n"
         "  // Whether it is still to write (a dirty bit set, a has-synced bit clear), and\n"
         "  // making it so or not.\n"
         "  std::function<bool(Sa&)> pending;\n"
         "  std::function<void(Sa&, bool)> pendingIs;\n"
         "};\n\n"
         "struct DriverCase {\n"
         "  std::string type;\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n"
         "  std::vector<StepCase> steps;\n"
         "  Zol::AttributeId ownFirst;  // the first step of the type's own level: below it the lower level\n"
         "  bool twoLevel;              // a role subclass's own level over PortGroupRole's\n"
         "  std::vector<Zol::AttributeId> withoutStep;    // attributes of the type with no step\n"
         "  std::vector<Zol::AttributeId> instantiating;  // what zolInstantiateSerialize writes, in order\n"
         "};\n\n"
         "inline std::vector<DriverCase> const& driverCases() {\n  static std::vector<DriverCase> const cases = {\n"]
    for t in schema.types.values():
        q = adapter(t.name)
        cast = "static_cast<%s&>(a)" % q
        rows = []
        for owner, a in whole_steps(t):
            word, bit = flow_bit(t, a) if a is not None else (0, 0)
            synced = a is not None and a.flow_bit == "synced"
            rows.append("      {%d, '%s',\n"
                        "       [](Sa& a) { auto f = %s.flowOut(); return f && %sf->zolDirtyBitSet%d().bit(%d); },\n"
                        "       [](Sa& a, bool on) { %s.flowOut()->zolDirtyBitSet%d().bitIs(%d, %son); }}"
                        % (step_id(a), kind(a), cast, "!" if synced else "", word, bit,
                           cast, word, bit, "!" if synced else ""))
        stepped = {step_id(a) for _, a in whole_steps(t)}
        without = [a.id for a in t.all_attrs if a.id not in stepped]
        own = steps(t)
        own_first = step_id(own[0]) if own else 6
        o.append('    {"%s",\n     [] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); },\n'
                 "     {\n%s\n     },\n     %d, %s, {%s}, {%s}},\n"
                 % (t.name, t.name, ", ".join(ctor_args(t)), ",\n".join(rows), own_first,
                    "true" if t.base and own else "false", ", ".join(str(i) for i in without),
                    ", ".join(str(a.id) for a in instantiating(t))))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::drivercases\n")
    return "".join(o)
