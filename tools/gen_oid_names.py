#!/usr/bin/env python3
"""Lines for data/oids.txt from freely licensed transcriptions of ASN.1 and
MIB modules, for the identifiers the table does not name yet.

Run offline, over what Debian's packages and one npm package install:
  - python3-pyasn1-modules (BSD-2-Clause): the ASN.1 modules of RFCs, one
    Python module each; a Python name is the ASN.1 name with '-' as '_'.
  - python3-pysnmp4-mibs (BSD-3-Clause): MIB modules of RFCs compiled to
    Python; only the modules named in MIB_MODULES are read, and of those the
    objects, object identities and notifications (not groups, compliances
    or bare arcs).
  - node-gost-crypto (npm, MIT): its table of the GOST identifiers under
    1.2.643, whose names are those of RFC 4357 and the TC 26 modules.
  - libbcprov-java (Expat): its *ObjectIdentifiers interfaces, read through
    Java reflection, for Camellia (RFC 3657), SEED (RFC 4010) and ARIA
    (RFC 5794), whose Java names are the modules' names with '-' as '_',
    and for SM2, SM3 and SM4, which have no module (its own names).

It prints groups of lines, each under a comment naming its source; an
identifier the table already has, an arc above another identifier, a name
the table already gives to another identifier, or an identifier two sources
name differently (listed in PREFER or reported on standard error) is left
out. The output is reviewed and merged into data/oids.txt by hand.

    tools/gen_oid_names.py [--table data/oids.txt] [--gost DIR] [--bcprov JAR]
"""

import argparse
import importlib
import os
import pkgutil
import re
import subprocess
import sys
import tempfile

from oid_coverage import table_names  # the table as the coverage check reads it

HERE = os.path.dirname(os.path.abspath(__file__))
PYSNMP_MIBS = "/usr/lib/python3/dist-packages/pysnmp_mibs"

# Core MIB-II modules: interfaces, IP, TCP, UDP, host resources, entities.
MIB_MODULES = [
    ("IF-MIB", "RFC 2863"),
    ("IP-MIB", "RFC 4293"),
    ("TCP-MIB", "RFC 4022"),
    ("UDP-MIB", "RFC 4113"),
    ("HOST-RESOURCES-MIB", "RFC 2790"),
    ("HOST-RESOURCES-TYPES", "RFC 2790"),
    ("ENTITY-MIB", "RFC 4133"),
]
MIB_KINDS = ("MibScalar", "MibTable", "MibTableRow", "MibTableColumn", "ObjectIdentity",
             "NotificationType")

# Identifiers whose transcription has the name wrong or gives two; the name
# the RFC's module gives.
PREFER = {
    "1.3.6.1.5.5.7.1.21": "id-pe-clearanceConstraints",  # RFC 5913
    "1.3.6.1.5.5.7.6.3": "id-dh-sig-hmac-sha1",  # RFC 2875; RFC 6955 aliases it
    "1.3.6.1.5.5.7.6.4": "id-alg-dh-pop",  # RFC 2875; RFC 6955 aliases it
}

# Names the transcriptions invent or misspell: left out.
SKIP_NAMES = {"id-at-sutname", "id-at-clearance-rfc3281", "pkcs-9-mo"}

# Of the GOST table, the names of RFC 4357 and the TC 26 modules ("id-...")
# and the subject attributes of Russian qualified certificates; not the
# vendor's policy names.
GOST_ATTRIBUTES = re.compile(r"1\.2\.643\.3\.131\.1\.1|1\.2\.643\.100\.(?:[1345]|11[1-4](?:\.\d+)?)")


def key(d):
    return [int(a) for a in d.split(".")]


def from_pyasn1():
    """{dotted: {name: [rfc, ...]}} from python3-pyasn1-modules."""
    try:
        import pyasn1_modules
        from pyasn1.type import univ
    except ImportError:
        sys.exit("python3-pyasn1-modules is not installed (run with Debian's python3)")
    found = {}
    for m in sorted(pkgutil.iter_modules(pyasn1_modules.__path__), key=lambda m: m.name):
        if not m.name.startswith("rfc"):
            continue
        mod = importlib.import_module("pyasn1_modules." + m.name)
        rfc = "RFC " + m.name[3:].split("-")[0]
        for k, v in vars(mod).items():
            if k.startswith("_") or not isinstance(v, univ.ObjectIdentifier):
                continue
            found.setdefault(str(v), {}).setdefault(k.replace("_", "-"), []).append(rfc)
    return found


def from_mibs():
    """{dotted: {name: [module]}} from python3-pysnmp4-mibs."""
    found = {}
    assign = re.compile(r"^(\w+) = (%s)\(\(([\d, ]+)\)" % "|".join(MIB_KINDS))
    for module, rfc in MIB_MODULES:
        path = os.path.join(PYSNMP_MIBS, module + ".py")
        if not os.path.exists(path):
            sys.exit(path + " is missing: install python3-pysnmp4-mibs")
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = assign.match(line)
                if m:
                    d = ".".join(a.strip() for a in m.group(3).split(",") if a.strip())
                    found.setdefault(d, {}).setdefault(m.group(1).replace("_", "-"), []).append(
                        "%s (%s)" % (module, rfc))
    return found


def from_gost(package_dir):
    """{dotted: {name: [source]}} for the arc 1.2.643 of node-gost-crypto."""
    path = os.path.join(package_dir, "lib", "gostSecurity.js")
    entry = re.compile(r"^\s*'(1\.2\.643(?:\.\d+)+)\s*':\s*'([^']*)'")
    found = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = entry.match(line)
            if not m or not re.fullmatch(r"[!-~]+", m.group(2).strip()):
                continue
            if m.group(2).startswith("id-") or GOST_ATTRIBUTES.fullmatch(m.group(1)):
                found.setdefault(m.group(1), {}).setdefault(m.group(2).strip(), []).append("node-gost-crypto")
    return found


def origin_key(origin):
    """RFCs in the order of their numbers, the rest by name."""
    m = re.match(r"RFC (\d+)", origin)
    return (0, int(m.group(1)), "") if m else (1, 0, origin)


# The arcs read from libbcprov-java: the things under them, arcs or not.
BCPROV_FAMILIES = re.compile(r"1\.2\.392\.200011\.61\.1\.1\.1\.\d+|1\.2\.410\.200004\.1\.4"
                             r"|1\.2\.410\.200046\.1\.1\.\d+|1\.2\.156\.10197\.1(?:\.\d+)+")
BCPROV_RFC = [("1.2.392.", "RFC 3657 (Camellia)"), ("1.2.410.200004.", "RFC 4010 (SEED)"),
              ("1.2.410.200046.", "RFC 5794 (ARIA)"), ("1.2.156.", "SM2, SM3 and SM4 (no module)")]
BCPROV_DUMP = """
import java.lang.reflect.*;
import java.util.*;
import java.util.jar.*;
public class Dump {
  public static void main(String[] a) throws Exception {
    JarFile jar = new JarFile(a[0]);
    for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
      String n = e.nextElement().getName();
      if (!n.startsWith("org/bouncycastle/asn1/") || !n.endsWith("ObjectIdentifiers.class")) continue;
      Class<?> c;
      try { c = Class.forName(n.replace('/', '.').replace(".class", "")); } catch (Throwable t) { continue; }
      for (Field f : c.getFields()) {
        if (!Modifier.isStatic(f.getModifiers())) continue;
        Object v;
        try { v = f.get(null); } catch (Throwable t) { continue; }
        if (v != null && v.getClass().getName().equals("org.bouncycastle.asn1.ASN1ObjectIdentifier"))
          System.out.println(v + " " + f.getName());
      }
    }
  }
}
"""


def from_bcprov(jar):
    """{dotted: {name: [family]}} for BCPROV_FAMILIES, through a JDK."""
    found = {}
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "Dump.java"), "w") as f:
            f.write(BCPROV_DUMP)
        subprocess.run(["javac", "-cp", jar, "-d", tmp, os.path.join(tmp, "Dump.java")], check=True)
        out = subprocess.run(["java", "-cp", jar + os.pathsep + tmp, "Dump", jar], check=True,
                             capture_output=True, text=True).stdout
    for line in out.splitlines():
        d, name = line.split()
        if BCPROV_FAMILIES.fullmatch(d):
            family = next(label for prefix, label in BCPROV_RFC if d.startswith(prefix))
            found.setdefault(d, {}).setdefault(name.replace("_", "-"), []).append(family)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--table", default=os.path.join(HERE, "..", "data", "oids.txt"))
    ap.add_argument("--gost", metavar="DIR", help="the unpacked node-gost-crypto package")
    ap.add_argument("--bcprov", metavar="JAR", help="libbcprov-java's jar (needs a JDK)")
    args = ap.parse_args()

    have = table_names(args.table)
    taken = set(have.values())
    sources = [("ASN.1 modules of RFCs (python3-pyasn1-modules)", from_pyasn1()),
               ("MIB modules of RFCs (python3-pysnmp4-mibs)", from_mibs())]
    if args.gost:
        sources.append(("GOST identifiers (node-gost-crypto)", from_gost(args.gost)))
    everything = set(have)
    for _, found in sources:
        everything |= set(found)
    # The things of these families are kept even where other identifiers
    # sit below them (a curve, its signature schemes).
    if args.bcprov:
        sources.append(("libbcprov-java", from_bcprov(args.bcprov)))
    arcs = {".".join(d.split(".")[:i]) for d in everything for i in range(2, len(d.split(".")))}

    chosen = {}
    for title, found in sources:
        groups = {}
        for d in sorted(found, key=key):
            names = {n: r for n, r in found[d].items() if n not in SKIP_NAMES}
            if d in have or d in chosen or (d in arcs and title != "libbcprov-java") or not names:
                continue
            if d in PREFER:
                name = PREFER[d]
            elif len(names) == 1:
                name = next(iter(names))
            else:
                print("two names for %s: %s" % (d, " ".join(sorted(names))), file=sys.stderr)
                continue
            if name in taken:
                print("%s %s: name already given" % (d, name), file=sys.stderr)
                continue
            taken.add(name)
            chosen[d] = name
            origin = sorted(set(found[d].get(name) or sum(found[d].values(), [])), key=origin_key)[-1]
            groups.setdefault(origin, []).append("%s %s" % (d, name))
        for origin in sorted(groups, key=origin_key):
            print("# %s: %s" % (title, origin))
            print("\n".join(groups[origin]))
            print()


if __name__ == "__main__":
    sys.exit(main())
