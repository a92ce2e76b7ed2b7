#!/usr/bin/env python3
"""Checks that the includes of src/ run one way between its folders.

Each folder of src/ may include its own headers and those of the folders
listed for it below, and nothing else of src/:

    base <- ber <- compile
    ber <- check <- decompile
    check <- mutate
    ber <- resign

(read "a <- b" as "b may include a"). The files directly in src/ (the
library's API) and src/cli/ (the front ends) may include any folder. A
folder not listed fails the check, so that a new one is placed on purpose.

    check_layers.py [SRC_DIR]     exits 1 and lists each include that runs
                                  the wrong way
"""
import os
import re
import sys

ALLOWED = {
    "base": {"base"},
    "ber": {"base", "ber"},
    "compile": {"base", "ber", "compile"},
    "schema": {"base", "ber", "schema"},
    "check": {"base", "ber", "schema", "check"},
    "decompile": {"base", "ber", "schema", "check", "compile", "decompile"},
    "mutate": {"base", "ber", "schema", "check", "mutate"},
    "resign": {"base", "ber", "resign"},
    "verdicts": {"base", "ber", "schema", "check", "decompile", "verdicts"},
}
ANY = {"", "cli"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}
    wrong = []
    for folder in sorted(folders | {""}):
        top = os.path.join(src, folder)
        names = os.listdir(top) if folder == "" else [
            os.path.relpath(os.path.join(d, f), top) for d, _, fs in os.walk(top) for f in fs]
        for name in sorted(names):
            path = os.path.join(top, name)
            if not os.path.isfile(path) or not re.search(r"\.(h|cc|inc|in)$", name):
                continue
            if folder not in ANY and folder not in ALLOWED:
                wrong.append(f"src/{folder}: a folder with no place in the layers")
                break
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                target = included.split("/")[0] if "/" in included else None
                if target is None or target not in folders or folder in ANY:
                    continue
                if target not in ALLOWED[folder]:
                    wrong.append(f"src/{os.path.join(folder, name)}: includes {included}")
    for line in wrong:
        print(line)
    print(f"includes: {len(wrong)} against the layers")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
