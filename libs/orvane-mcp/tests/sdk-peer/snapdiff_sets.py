#!/usr/bin/env python3
"""Checks a snapshot_diff answer against the refs of the two snapshot texts it compares.

Usage: snapdiff_sets.py BEFORE AFTER DIFF (three text files). Every ref that appears must show on a
"+" line or on a context line under one; every ref that disappears must show on a "-" line, unless
its nearest referenced ancestor disappeared too (that line covers it). Exits 1 with the differences.
"""
import re
import sys

MARKER = re.compile(r"\[ref=(e\d+)\]")
SUFFIX = re.compile(r" \((in e\d+|at the top)\)$")


def ref_in(text):
    if text.startswith("text: "):
        return None
    start = text.find("[ref=e")
    if start < 0:
        return None
    match = MARKER.match(text, start)
    return match.group(1) if match else None


def tree(text):
    """Each ref with the ref of its nearest referenced ancestor (None at the top)."""
    parents = {}
    stack = []  # (indent, ref or None)
    for line in text.split("\n"):
        stripped = line.lstrip(" ")
        if not stripped.startswith("- "):
            continue
        indent = (len(line) - len(stripped)) // 2
        while stack and stack[-1][0] >= indent:
            stack.pop()
        parent = next((ref for _, ref in reversed(stack) if ref), None)
        ref = ref_in(stripped[2:])
        if ref:
            parents[ref] = parent
        stack.append((indent, ref))
    return parents


def main():
    before, after, diff = (open(path, encoding="utf-8").read() for path in sys.argv[1:4])
    old, new = tree(before), tree(after)
    appeared = set(new) - set(old)
    gone = set(old) - set(new)
    covered = {ref for ref in gone if old[ref] in gone}

    lines = diff.split("\n")
    plus, minus, context = set(), set(), set()
    for line in lines[1:]:
        if line.startswith("+ ") or line.startswith("- "):
            ref = ref_in(SUFFIX.sub("", line[2:]))
            if ref:
                (plus if line[0] == "+" else minus).add(ref)
        elif line.startswith("  "):
            ref = ref_in(line.lstrip(" "))
            if ref:
                context.add(ref)
    problems = []
    if "more change lines" in diff:
        problems.append("the diff was cut short: " + lines[-1])
    if plus | context != appeared:
        problems.append(f"appeared {sorted(appeared)} but added lines show {sorted(plus | context)}")
    if minus != gone - covered:
        problems.append(f"gone {sorted(gone - covered)} (covered {sorted(covered)}) but removed lines show {sorted(minus)}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"ok: {len(appeared)} appeared, {len(gone)} gone ({len(covered)} covered by their parent)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
