#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Checks the include arrows between the library's folders.

Every quoted #include under src/ and apps/ is an arrow from the including
file's layer to the included file's layer. The layers and the arrows allowed
between them are the table below: dependencies point one way,

    frame <- chars <- compile <- runtime <- {match, dfa, jit, automaton} <- util

convert needs only frame and chars; the platform layer (src/jit/platform*)
needs nothing and only jit uses it. The matchers do not include one another,
except that match reaches jit and automaton through the narrow entry headers
listed in ENTRIES. Programs under apps/ use the public header only, with the
exceptions in FILE_EXCEPTIONS.

Prints every arrow the table does not allow and exits 1 if there is one.
Usage: check_includes.py [repository root]
"""

import os
import re
import sys

# layer -> the layers it may include (besides itself and the public header).
ALLOWED = {
    "frame": set(),
    "chars": {"frame"},
    "compile": {"frame", "chars"},
    "runtime": {"frame", "chars", "compile"},
    "match": {"frame", "chars", "compile", "runtime"},
    "dfa": {"frame", "chars", "compile", "runtime"},
    "jit": {"frame", "chars", "compile", "runtime", "platform"},
    "automaton": {"frame", "chars", "compile", "runtime"},
    "util": {"frame", "chars", "compile", "runtime", "match", "dfa", "jit", "automaton"},
    "convert": {"frame", "chars"},
    "platform": set(),
    "apps": set(),
}

# Headers through which a layer may reach one it otherwise may not.
ENTRIES = {
    "match": {"jit/jit_dispatch.h", "automaton/automaton_entry.h"},
}

# Single files allowed a header outside their layer's table.
FILE_EXCEPTIONS = {
    # tavix-grep --debug prints the compiled program.
    ("apps/grep_matcher.cpp", "compile/disasm.h"),
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".cpp", ".c")


def layer_of(path):
    """The layer of a path relative to the root (src/x/... or apps/...)."""
    parts = path.split("/")
    if parts[0] == "apps":
        return "apps"
    if parts[0] != "src" or len(parts) < 3:
        return None
    folder, name = parts[1], parts[-1]
    if folder == "jit" and name.startswith("platform"):
        return "platform"
    return folder


def target_of(root, including, header):
    """The root-relative path of a quoted include, or None for tavix.h."""
    local = os.path.normpath(os.path.join(os.path.dirname(including), header))
    if os.path.exists(os.path.join(root, local)):
        return local.replace(os.sep, "/")
    if os.path.exists(os.path.join(root, "src", header)):
        return "src/" + header
    return None  # the public header (include/) or a generated one


def check(root):
    faults = []
    for top in ("src", "apps"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                source = layer_of(path)
                if source is None:
                    continue
                if source not in ALLOWED:
                    faults.append(f"{path}: folder '{source}' is not in the layer table")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        header = m.group(1)
                        target = target_of(root, path, header)
                        if target is None:
                            continue
                        dest = layer_of(target)
                        if dest is None or dest == source or dest in ALLOWED[source]:
                            continue
                        short = target[4:] if target.startswith("src/") else target
                        if short in ENTRIES.get(source, set()):
                            continue
                        if (path, short) in FILE_EXCEPTIONS:
                            continue
                        faults.append(f"{path}:{number}: {source} -> {dest} ({header})")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} include(s) point the wrong way")
        return 1
    print("check_includes: every include follows the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
