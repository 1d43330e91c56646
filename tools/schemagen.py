#!/usr/bin/env python3
"""Turns the schema into the C++ of every facet.

usage: schemagen.py <schema file> <output directory>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from schema import Schema  # noqa: E402
from gen_entities import EntityFacet  # noqa: E402
from gen_registry import RegistryFacet  # noqa: E402
from gen_generic import GenericFacet  # noqa: E402
from gen_attrlog_flowout import FlowOutFacet  # noqa: E402
from gen_attrlog import AttrLogFacet, test_cases  # noqa: E402
from gen_attrlog_children import ChildFacet  # noqa: E402
from gen_attrlog_output import OutputFacet, test_cases as output_test_cases  # noqa: E402
from gen_attrlog_text import TextFacet, test_cases as text_test_cases  # noqa: E402
from gen_attrlog_members import MemberFacet, member_cases  # noqa: E402
from gen_attrlog_creation import CreationFacet  # noqa: E402
from gen_attrlog_input import InputFacet, input_cases  # noqa: E402
from gen_attrlog_input_members import MemberInputFacet, member_input_cases  # noqa: E402
from gen_attrlog_driver import DriverFacet, driver_cases  # noqa: E402


def write(path, text):
    """Writes only a changed text: an unchanged file keeps its time, so nothing built from it is
    rebuilt."""
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def main():
    schema = Schema(sys.argv[1])
    out = sys.argv[2]
    entities = EntityFacet(schema)
    write(os.path.join(out, "entities", "Entities.h"), entities.header())
    write(os.path.join(out, "entities", "Entities.cpp"), entities.source())
    registry = RegistryFacet(schema)
    write(os.path.join(out, "registry", "Registry.h"), registry.header())
    write(os.path.join(out, "registry", "SchemaTables.cpp"), registry.tables())
    write(os.path.join(out, "registry", "TypeObjects.cpp"), registry.type_objects())
    generic = GenericFacet(schema)
    write(os.path.join(out, "generic", "GenericIfs.h"), generic.header())
    write(os.path.join(out, "generic", "GenericIfs.cpp"), generic.source())
    attrlog = AttrLogFacet(schema)
    write(os.path.join(out, "attrlog", "Adapters.h"), attrlog.header())
    write(os.path.join(out, "attrlog", "Adapters.cpp"), attrlog.source())
    flowouts = FlowOutFacet(schema)
    write(os.path.join(out, "attrlog", "FlowOuts.h"), flowouts.header())
    write(os.path.join(out, "attrlog", "FlowOuts.cpp"), flowouts.source())
    write(os.path.join(out, "attrlog", "AdapterCases.h"), test_cases(schema))
    write(os.path.join(out, "attrlog", "Children.cpp"), ChildFacet(schema).source())
    write(os.path.join(out, "attrlog", "Output.cpp"), OutputFacet(schema).source())
    write(os.path.join(out, "attrlog", "OutputCases.h"), output_test_cases(schema))
    write(os.path.join(out, "attrlog", "TextWriters.cpp"), TextFacet(schema).source())
    write(os.path.join(out, "attrlog", "TextCases.h"), text_test_cases(schema))
    write(os.path.join(out, "attrlog", "Members.cpp"), MemberFacet(schema).source())
    write(os.path.join(out, "attrlog", "MemberCases.h"), member_cases(schema))
    write(os.path.join(out, "attrlog", "Creation.cpp"), CreationFacet(schema).source())
    write(os.path.join(out, "attrlog", "Readers.cpp"), InputFacet(schema).source())
    write(os.path.join(out, "attrlog", "ReaderCases.h"), input_cases(schema))
    member_inputs = MemberInputFacet(schema)
    write(os.path.join(out, "attrlog", "MemberInputs.h"), member_inputs.header())
    write(os.path.join(out, "attrlog", "Transactions.cpp"), member_inputs.transactions())
    write(os.path.join(out, "attrlog", "MemberInputCases.h"), member_input_cases(schema))
    write(os.path.join(out, "attrlog", "Drivers.cpp"), DriverFacet(schema).source())
    write(os.path.join(out, "attrlog", "DriverCases.h"), driver_cases(schema))


if __name__ == "__main__":
    main()
