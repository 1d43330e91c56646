#!/usr/bin/env python3
"""Keeps a program shown in a Markdown file compilable and its shown output true.

usage: readme_program.py extract <file.md> <heading> <program.cpp> <output.txt>
         writes the first ```cpp block under the heading and the first fenced block
         after it (the output the program prints); a file is rewritten only when its
         text changed, so an edit elsewhere in the document recompiles nothing
       readme_program.py check <output.txt> <program>
         runs the program and compares what it prints with the output shown
"""

import difflib
import subprocess
import sys


def fenced_blocks(lines, start):
    """(info string, text) of each fenced block from line `start` on."""
    i = start
    while i < len(lines):
        if lines[i].startswith("```"):
            info = lines[i][3:].strip()
            end = i + 1
            while end < len(lines) and lines[end].rstrip() != "```":
                end += 1
            if end == len(lines):
                sys.exit("unterminated fenced block at line %d" % (i + 1))
            yield info, "".join(lines[i + 1:end])
            i = end
        i += 1


def extract(md, heading, program, output):
    lines = open(md).readlines()
    starts = [i for i, l in enumerate(lines) if l.lstrip("#").strip() == heading and l.startswith("#")]
    if not starts:
        sys.exit("%s: no heading '%s'" % (md, heading))
    blocks = fenced_blocks(lines, starts[0] + 1)
    code = next((text for info, text in blocks if info == "cpp"), None)
    shown = next((text for info, text in blocks), None)
    if code is None or shown is None:
        sys.exit("%s: under '%s', a ```cpp block and then the block of its output" % (md, heading))
    for path, text in ((program, code), (output, shown)):
        try:
            if open(path).read() == text:
                continue
        except OSError:
            pass
        with open(path, "w") as f:
            f.write(text)


def check(output, program):
    run = subprocess.run([program], stdout=subprocess.PIPE, text=True)
    shown = open(output).read()
    if run.stdout != shown:
        sys.stdout.writelines(difflib.unified_diff(shown.splitlines(True), run.stdout.splitlines(True),
                                                   "shown", "printed"))
        return 1
    if run.returncode != 0:
        print("the program ended with status %d" % run.returncode)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "extract":
        extract(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
