#!/usr/bin/env python3
"""Every GoogleTest case runs in ctest under the name its source gives it, so that `ctest -R`
and `--gtest_filter` follow the same test from build to build: a name made from a printed
parameter may carry the bytes of an address. ctest writes a typed case Suite/T.Test as
Suite.Test<type>, the type as GoogleTest prints it.

usage: TestNames.py <ctest> <build directory>
"""

import json
import re
import subprocess
import sys

FILTER = "--gtest_filter="


def follows(name, case):
    if name == case:
        return True
    typed = re.fullmatch(r"(.*)/[^./]+\.(.*)", case)
    return bool(typed) and name.startswith("%s.%s<" % typed.groups()) and name.endswith(">")


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    failures = 0
    for test in json.loads(listing)["tests"]:
        for arg in test.get("command", []):
            if arg.startswith(FILTER) and not follows(test["name"], arg[len(FILTER):]):
                print("ctest name %r runs %s" % (test["name"], arg))
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
