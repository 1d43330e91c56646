#!/usr/bin/env python3
"""The generator rewrites a generated file only when its text changes, so that an edit of the
schema that changes no output (a comment) leaves every output untouched and recompiles nothing.

usage: WritesOnlyChanges.py <schemagen.py> <schema file>
"""

import os
import shutil
import subprocess
import sys
import tempfile


def generate(tool, schema, out):
    subprocess.run([sys.executable, tool, schema, out], check=True)


def outputs(out):
    return sorted(os.path.join(d, f) for d, _, files in os.walk(out) for f in files)


def main():
    tool, schema_file = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        schema, out = os.path.join(work, "Quorvane.schema"), os.path.join(work, "generated")
        shutil.copyfile(schema_file, schema)
        generate(tool, schema, out)
        files = outputs(out)
        if not files:
            failures.append("the generator wrote nothing")
        # Dated an hour back, a rewrite shows whatever the file system's time resolution.
        past = {}
        for f in files:
            stamp = os.stat(f).st_mtime_ns - 3600 * 10**9
            os.utime(f, ns=(stamp, stamp))
            past[f] = stamp

        with open(schema, "a") as s:
            s.write("# A comment changes no generated text.\n")
        stale, gone = files[0], files[-1]
        with open(stale, "w") as f:
            f.write("stale\n")
        os.remove(gone)
        generate(tool, schema, out)

        for f in files:
            if f == gone:
                if not os.path.exists(f):
                    failures.append("%s: a missing output was not written" % f)
            elif f == stale:
                with open(f) as g:
                    if g.read() == "stale\n":
                        failures.append("%s: a stale output was not rewritten" % f)
            elif os.stat(f).st_mtime_ns != past[f]:
                failures.append("%s: rewritten with the same text" % f)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
