#!/usr/bin/env python3
"""Measures how many elements the field names reach: the share of element
lines whose comment names a field, per kind of document, over the trust store
and python3-cryptography-vectors.

Each file is decompiled twice by the built tagsmith-decompile, as it names
fields and with -schema none; the texts have the same lines, and an element
line (one that begins with a tag after its indentation) is named where its
comment differs between the two.

    name_coverage.py TAGSMITH-DECOMPILE [--show-unnamed N]

Prints one row a kind: files, elements, named, share. A report, not a test.
"""

import argparse
import glob
import os
import subprocess
import sys

TRUST_STORE = "/usr/share/ca-certificates/mozilla"
VECTORS = "/usr/lib/python3/dist-packages/cryptography_vectors"


def corpus():
    """(kind, path) for each file of the corpus."""
    v = VECTORS
    kinds = {
        "certificate": glob.glob(TRUST_STORE + "/*.crt") + glob.glob(v + "/x509/PKITS_data/certs/*.crt") +
        [p for p in glob.glob(v + "/x509/*.pem") + glob.glob(v + "/x509/*.der") +
         glob.glob(v + "/x509/custom/*.pem") + glob.glob(v + "/x509/ed25519/*") + glob.glob(v + "/x509/ed448/*")
         if "crl" not in os.path.basename(p)],
        "crl": glob.glob(v + "/x509/PKITS_data/crls/*.crl") + glob.glob(v + "/x509/custom/*crl*.pem"),
        "request": glob.glob(v + "/x509/requests/*"),
        "private-key": glob.glob(v + "/asymmetric/PKCS8/*"),
        "cms": glob.glob(v + "/pkcs7/*"),
        "ocsp": glob.glob(v + "/x509/ocsp/*"),
        "pkcs12": glob.glob(v + "/pkcs12/*.p12") + glob.glob(v + "/x509/PKITS_data/pkcs12/*.p12"),
    }
    for kind, paths in kinds.items():
        for path in sorted(paths):
            if os.path.isfile(path):
                yield kind, path


def text(command, path, *extra):
    r = subprocess.run([command, "-i", path, *extra], capture_output=True)
    return r.stdout.decode("utf-8", "replace").split("\n") if r.returncode == 0 else None


def is_element(line):
    s = line.lstrip(" ")
    return bool(s) and (s[0].isalpha() or s[0] == "[")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("decompile")
    parser.add_argument("--show-unnamed", type=int, default=0, help="print up to N unnamed lines of each kind")
    args = parser.parse_args()
    totals = {}
    shown = {}
    for kind, path in corpus():
        named_text = text(args.decompile, path)
        plain_text = text(args.decompile, path, "-schema", "none")
        if named_text is None or plain_text is None or len(named_text) != len(plain_text):
            continue
        files, elements, named = totals.get(kind, (0, 0, 0))
        files += 1
        for a, b in zip(named_text, plain_text):
            if not is_element(b):
                continue
            elements += 1
            if a != b:
                named += 1
            elif shown.get(kind, 0) < args.show_unnamed:
                shown[kind] = shown.get(kind, 0) + 1
                print(f"{kind}: {os.path.basename(path)}: {b.strip()}", file=sys.stderr)
        totals[kind] = (files, elements, named)
    print(f"{'kind':<12} {'files':>6} {'elements':>9} {'named':>9} {'share':>7}")
    all_elements = all_named = 0
    for kind, (files, elements, named) in totals.items():
        share = 100.0 * named / elements if elements else 0.0
        print(f"{kind:<12} {files:>6} {elements:>9} {named:>9} {share:>6.2f}%")
        all_elements += elements
        all_named += named
    if all_elements:
        print(f"{'all':<12} {'':>6} {all_elements:>9} {all_named:>9} {100.0 * all_named / all_elements:>6.2f}%")
    return 0


if __name__ == "__main__":
    sys.exit(main())
