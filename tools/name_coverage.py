#!/usr/bin/env python3
"""Measures how many elements the field names reach: the share of element
lines whose comment names a field, per kind of document, over the trust store
and python3-cryptography-vectors.

Each file is decompiled twice by the built tagsmith-decompile, as it names
fields and with -schema none; the texts have the same lines, and an element
line (one that begins with a tag after its indentation) is named where its
comment differs between the two.

    name_coverage.py TAGSMITH-DECOMPILE [--show-unnamed N] [--gaps]

Prints one row a kind: files, elements, named, share; then the same without
the files that depart from their definition (the structure of their octets
is not the type's: pyasn1 rejects them, see departs()), and without those
files and the ones whose every unnamed element sits under an identifier no
one assigned (no map of data/schema.txt has it and tagsmith-decompile gives
it no name from data/oids.txt: an identifier a test vector made up). With --gaps it first lists
each run of unnamed elements: kind, how many, its cause, the named field it
is under and the file. A report, not a test.
"""

import argparse
import base64
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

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
    # A tag's name or number; a string's later lines (u"...", `...`) are no element.
    s = line.lstrip(" ")
    return bool(s) and (s[0].isupper() or s[0] == "[")


def read_maps():
    """From data/schema.txt: each map's entries (identifier to REF) and, for
    each component name, the maps its open types use."""
    maps, fields, current = {}, {}, None
    with open(os.path.join(HERE, "..", "data", "schema.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("map "):
                current = maps.setdefault(line.split()[1], {})
            elif not line.startswith(" "):
                current = None
            elif current is not None:
                key, ref = line.split(None, 1)
                current[key] = ref.strip()
            else:
                words = line.split()
                for w in words[1:]:
                    if w.startswith("open="):
                        fields.setdefault(words[0], set()).add(w.split(":", 1)[1])
    return maps, fields


# --- Departures from the definition ---------------------------------------

def definitions():
    """The pyasn1 modules, with the maps tools/gen_schema.py wires in."""
    sys.path.insert(0, HERE)
    import gen_schema
    m = gen_schema.import_modules()
    if m is None:
        return None
    gen_schema.build(m)
    return m


def documents(path):
    """The DER of each PEM block of the file, or the file itself."""
    with open(path, "rb") as f:
        data = f.read()
    blocks = re.findall(rb"-----BEGIN ([A-Z0-9 ]+)-----(.*?)-----END", data, re.S)
    if not blocks:
        return [(None, data)]
    out = []
    for label, body in blocks:
        lines = [l for l in body.split(b"\n") if l.strip() and b":" not in l]
        try:
            out.append((label.decode(), base64.b64decode(b"".join(lines))))
        except ValueError:
            out.append((label.decode(), b""))
    return out


def departs(m, kind, path):
    """Why the file departs from its definition, or None: no type of its
    kind decodes one of its documents (pyasn1's BER decoder, open types
    resolved through the maps), or an extension's value is not the type the
    map gives its extnID. The rules DER adds to BER are no departure here
    (tagsmith-decompile -check reports those). pyasn1 also fails on a little
    valid BER (an empty constructed OCTET STRING of indefinite length, in
    amazon-roots.p7b), which leaves such a file out too: --gaps lists the
    files left out and pyasn1's reason."""
    from pyasn1.codec.ber import decoder
    from pyasn1.error import PyAsn1Error
    r5280 = m["rfc5280"]
    roots = {
        "certificate": [r5280.Certificate, r5280.TBSCertificate],
        "crl": [r5280.CertificateList],
        "request": [m["rfc2986"].CertificationRequest],
        "private-key": [m["rfc5958"].OneAsymmetricKey, m["rfc5958"].EncryptedPrivateKeyInfo,
                        m["rfc8017"].RSAPrivateKey, m["rfc5915"].ECPrivateKey, r5280.SubjectPublicKeyInfo],
        "cms": [m["rfc5652"].ContentInfo],
        "ocsp": [m["rfc6960"].OCSPRequest, m["rfc6960"].OCSPResponse],
        "pkcs12": [m["rfc7292"].PFX],
    }[kind]
    # A PEM label picks the type, as it does for tagsmith-decompile.
    labels = {"CERTIFICATE": r5280.Certificate, "X509 CRL": r5280.CertificateList,
              "CERTIFICATE REQUEST": m["rfc2986"].CertificationRequest,
              "NEW CERTIFICATE REQUEST": m["rfc2986"].CertificationRequest,
              "PUBLIC KEY": r5280.SubjectPublicKeyInfo, "PRIVATE KEY": m["rfc5958"].OneAsymmetricKey,
              "ENCRYPTED PRIVATE KEY": m["rfc5958"].EncryptedPrivateKeyInfo,
              "RSA PRIVATE KEY": m["rfc8017"].RSAPrivateKey, "EC PRIVATE KEY": m["rfc5915"].ECPrivateKey,
              "PKCS7": m["rfc5652"].ContentInfo, "CMS": m["rfc5652"].ContentInfo}
    for label, der in documents(path):
        if label is not None and label not in labels:
            continue
        why = None
        for root in [labels[label]] if label else roots:
            try:
                value, rest = decoder.decode(der, asn1Spec=root(), decodeOpenTypes=True)
                if rest:
                    raise PyAsn1Error(f"{len(rest)} octets after the {root.__name__}")
                extension_departure(value, r5280, decoder)
                why = None
                break
            except (PyAsn1Error, ValueError, TypeError, KeyError, IndexError) as e:
                why = why or f"{root.__name__}: {(str(e).strip() or type(e).__name__).splitlines()[0][:100]}"
        if why:
            return why
    return None


def extension_departure(value, r5280, decoder):
    """Raises where an extension's value is not what the map gives its
    extnID; walks the decoded value without recursion."""
    from pyasn1.error import PyAsn1Error
    from pyasn1.type import univ
    todo = [value]
    while todo:
        v = todo.pop()
        if isinstance(v, r5280.Extension):
            spec = r5280.certificateExtensionsMap.get(v["extnID"])
            if spec is not None:
                inner, rest = decoder.decode(bytes(v["extnValue"]), asn1Spec=spec)
                if rest:
                    raise PyAsn1Error(f"octets after extension {v['extnID']}")
        if isinstance(v, (univ.Sequence, univ.Set)):
            todo.extend(v[k] for k in v.keys() if v[k].isValue)
        elif isinstance(v, univ.Choice):
            if v.getName():
                todo.append(v.getComponent())
        elif isinstance(v, (univ.SequenceOf, univ.SetOf)):
            todo.extend(v)


# --- Runs of unnamed elements ---------------------------------------------

OID_LINE = re.compile(r"^\s*OBJECT_IDENTIFIER \{ ([0-9.]+) \}(?:\s+#\s*[^:]*(?::\s*(\S+))?)?")


def gaps(named_text, plain_text):
    """Each run of unnamed elements under one named element: (count, the
    named element's line, the identifier that picks its type or None, that
    identifier's name or None)."""
    elements = []  # (depth, named, named line, parent index)
    stack = []
    for a, b in zip(named_text, plain_text):
        if not is_element(b):
            continue
        depth = (len(b) - len(b.lstrip(" "))) // 2
        while stack and elements[stack[-1]][0] >= depth:
            stack.pop()
        elements.append((depth, a != b, a, stack[-1] if stack else None))
        stack.append(len(elements) - 1)
    runs = {}
    for i, (_, named, _, parent) in enumerate(elements):
        if named:
            continue
        while parent is not None and not elements[parent][1]:
            parent = elements[parent][3]
        runs[parent] = runs.get(parent, 0) + 1
    out = []
    for at, count in runs.items():
        key = key_name = None
        j = at
        for _ in range(4):  # the identifier among the earlier siblings of it or of an outer element
            if j is None:
                break
            parent = elements[j][3]
            for k in range(j - 1, -1 if parent is None else parent, -1):
                if elements[k][3] == parent:
                    # the sibling, or its first component (an AlgorithmIdentifier's algorithm)
                    hit = OID_LINE.match(elements[k][2])
                    if not hit and k + 1 < j and elements[k + 1][3] == k:
                        hit = OID_LINE.match(elements[k + 1][2])
                    if hit:
                        key, key_name = hit.group(1), hit.group(2)
                        break
            if key:
                break
            j = parent
        line = elements[at][2].strip() if at is not None else "(top level)"
        out.append((count, line, key, key_name))
    return out


FIELD = re.compile(r"#\s*([A-Za-z][A-Za-z0-9-]*)")
OPAQUE = ("OCTET-STRING", "BIT-STRING")


def cause(departure, line, key, key_name, maps, fields):
    """Why a run of unnamed elements under the named element `line` is
    unnamed."""
    if departure:
        return "departs from its definition"
    field = FIELD.search(line)
    used = fields.get(field.group(1), set()) if field else set()
    string = line.startswith(("OCTET_STRING", "BIT_STRING"))
    chance = "opaque octets that read as BER by chance"
    if not used:
        return chance if string else "does not match its definition"
    if key is None:
        return "no identifier picks its type"
    refs = [maps[m][key] for m in used if key in maps.get(m, {})]
    if refs:
        return chance if string and all(r in OPAQUE for r in refs) else f"does not match the definition for {key}"
    if key_name:
        return f"no definition for {key} {key_name}"
    return f"an identifier no one assigned: {key}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("decompile")
    parser.add_argument("--show-unnamed", type=int, default=0, help="print up to N unnamed lines of each kind")
    parser.add_argument("--gaps", action="store_true", help="list the runs of unnamed elements and their causes")
    args = parser.parse_args()
    m = definitions()
    if m is None:
        print("pyasn1_modules is not installed", file=sys.stderr)
        return 1
    maps, fields = read_maps()
    totals = {}  # kind -> [files, elements, named] for all, without departures, without made-up identifiers too
    shown = {}
    listing = []
    departing = []
    for kind, path in corpus():
        named_text = text(args.decompile, path)
        plain_text = text(args.decompile, path, "-schema", "none")
        if named_text is None or plain_text is None or len(named_text) != len(plain_text):
            continue
        elements = named = 0
        for a, b in zip(named_text, plain_text):
            if not is_element(b):
                continue
            elements += 1
            if a != b:
                named += 1
            elif shown.get(kind, 0) < args.show_unnamed:
                shown[kind] = shown.get(kind, 0) + 1
                print(f"{kind}: {os.path.basename(path)}: {b.strip()}", file=sys.stderr)
        departure = departs(m, kind, path)
        if departure:
            departing.append((kind, os.path.basename(path), departure))
        runs = gaps(named_text, plain_text) if named < elements else []
        causes = [cause(departure, line, key, key_name, maps, fields) for _, line, key, key_name in runs]
        made_up = bool(runs) and all(c.startswith("an identifier no one") for c in causes)
        for (count, line, _, _), why in zip(runs, causes):
            listing.append((kind, why, count, line, os.path.basename(path), departure))
        rows = totals.setdefault(kind, [[0, 0, 0], [0, 0, 0], [0, 0, 0]])
        for column, counted in enumerate((True, departure is None, departure is None and not made_up)):
            if counted:
                rows[column][0] += 1
                rows[column][1] += elements
                rows[column][2] += named
    if args.gaps:
        print(f"{'kind':<12} {'count':>5}  cause; named element it is under; file")
        for kind, why, count, line, name, departure in sorted(listing, key=lambda g: (g[0], g[1], g[4])):
            under = re.sub(r"\s+", " ", line)[:70]
            detail = f" ({departure})" if departure else ""
            print(f"{kind:<12} {count:>5}  {why}; {under}; {name}{detail}")
        print()
        print("Files left out as departing from their definition:")
        for kind, name, departure in departing:
            print(f"{kind:<12} {name}: {departure}")
        print()
    print(f"{'':<12} {'all files':^33}  {'without departures':^24}  {'and made-up identifiers':^24}")
    print(f"{'kind':<12} {'files':>6} {'elements':>9} {'named':>9} {'share':>7}  "
          f"{'files':>6} {'elements':>9} {'share':>7}  {'files':>6} {'elements':>9} {'share':>7}")
    sums = [[0, 0, 0], [0, 0, 0], [0, 0, 0]]

    def share(row):
        return f"{100.0 * row[2] / row[1] if row[1] else 0.0:>6.2f}%"

    def print_row(kind, rows):
        a, b, c = rows
        print(f"{kind:<12} {a[0]:>6} {a[1]:>9} {a[2]:>9} {share(a)}  {b[0]:>6} {b[1]:>9} {share(b)}  "
              f"{c[0]:>6} {c[1]:>9} {share(c)}")

    for kind, rows in totals.items():
        print_row(kind, rows)
        for total, row in zip(sums, rows):
            for i in range(3):
                total[i] += row[i]
    print_row("all", sums)
    return 0


if __name__ == "__main__":
    sys.exit(main())
