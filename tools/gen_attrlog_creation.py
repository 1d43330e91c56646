"""The entity-creation records of the stream adapters: doSerializeOrphan of
every type. The record is written once in attrlog/Creation.h; what is
generated here names, per type, its type ids and the items of its constructor
values, taken from the schema's constructor parameters and their kinds."""

from gen_attrlog import adapter
from schema import Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"


def ctor_items(t: Type):
    """(parameter kind, item) of each constructor parameter in order: the name as
    a text, an owner back-pointer as the placeholder 0, a referenced entity as its
    id on the output, any other value as its getter gives it."""
    items = []
    for p in t.ctor:
        if p == "name":
            items.append(("name", "attrlog::NameItem"))
            continue
        a = t.attr(p)
        if a.kind == "owner":
            items.append(("owner", "attrlog::OwnerItem"))
        elif a.kind == "ctor-ref":
            items.append((a.kind, "attrlog::EntityIdItem<&%s::%s>" % (t.name, a.name)))
        else:
            items.append((a.kind, "attrlog::ValueItem<&%s::%s>" % (t.name, a.name)))
    return items


def type_ids(t: Type):
    """The type's full name, then each base's up the chain."""
    ids = []
    while t is not None:
        ids.append("Quorvane::" + t.name)
        t = t.base_type
    return ids


class CreationFacet:
    def __init__(self, schema):
        self.s = schema

    def source(self):
        o = [GENERATED,
             "// doSerializeOrphan of every stream adapter: its entity-creation record\n"
             "// (attrlog/Creation.h), then doThis().\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/Creation.h"\n\n',
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            items = ",\n      ".join([t.name] + [i for _, i in ctor_items(t)])
            o.append("void %s::doSerializeOrphan() {\n"
                     "  attrlog::entityCreationWrite<attrlog::RecordValues<%s>>(\n"
                     "      *this, notifier(), {%s});\n}\n\n"
                     % (adapter(t.name), items, ", ".join('"%s"' % n for n in type_ids(t))))
        o.append("} // namespace Quorvane\n")
        return "".join(o)
