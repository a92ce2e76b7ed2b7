#!/usr/bin/env python3
"""Command-level benchmarks of tagsmith against the tools one would use instead.

Every workload is generated from a fixed seed into a temporary directory,
together with the octets it must compile to, which a small model of the
notation in this file computes independently of the C++ code. Before anything
is timed, every command of a comparison is run once and its output checked:
tagsmith's against the model, and a comparator's against tagsmith's where both
make the same octets. Then the commands of a comparison are run in turn, round
by round (the order rotates every round), and the median wall time, the
fastest time and the peak resident memory are reported, with the ratios the
targets are stated in. Commands are started by bench/launch.cc, which reports
each child's wall time and ru_maxrss.

Only the Python standard library is used. Run through bench/run.sh, which
builds the command first; see docs/performance.md.
"""

import argparse
import base64
import functools
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

MiB = 1 << 20
LAUNCH = None  # the built starter, bench/launch.cc

# ---------------------------------------------------------------------------
# A model of the notation: every piece of source text is built together with
# the octets it stands for.


class Piece:
    """Source text and the octets it compiles to."""

    __slots__ = ("text", "octets")

    def __init__(self, text, octets):
        self.text = text
        self.octets = octets


def cat(*pieces):
    return Piece(" ".join(p.text for p in pieces), b"".join(p.octets for p in pieces))


def length_octets(n, long_form=0):
    if long_form == 0 and n <= 127:
        return bytes([n])
    count = max(long_form, (n.bit_length() + 7) // 8)
    return bytes([0x80 | count]) + n.to_bytes(count, "big")


def group(*pieces, indefinite=False, long_form=0):
    """`{ ... }`, optionally with a length modifier."""
    body = cat(*pieces) if pieces else Piece("", b"")
    if indefinite:
        return Piece("indefinite { " + body.text + " }", b"\x80" + body.octets + b"\x00\x00")
    prefix = "long-form:%d " % long_form if long_form else ""
    return Piece(prefix + "{ " + body.text + " }",
                 length_octets(len(body.octets), long_form) + body.octets)


UNIVERSAL = {
    "BOOLEAN": 0x01, "INTEGER": 0x02, "BIT_STRING": 0x03, "OCTET_STRING": 0x04,
    "NULL": 0x05, "OBJECT_IDENTIFIER": 0x06, "UTF8String": 0x0C, "SEQUENCE": 0x30,
    "SET": 0x31, "PrintableString": 0x13, "IA5String": 0x16, "UTCTime": 0x17,
    "GeneralizedTime": 0x18, "UniversalString": 0x1C, "BMPString": 0x1E,
}


def base128(v, count=0):
    groups = []
    while True:
        groups.append(v & 0x7F)
        v >>= 7
        if v == 0:
            break
    while len(groups) < count:
        groups.append(0)
    groups.reverse()
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


def tag(expr):
    """A tag expression such as `[0]`, `[APPLICATION 300]`,
    `[long-form:2 PRIVATE 5]` or `[2 PRIMITIVE]`."""
    words = expr.split()
    long_form = 0
    if words[0].startswith("long-form:"):
        long_form = int(words.pop(0)[len("long-form:"):])
    cls = 0x80
    if words[0] in ("APPLICATION", "UNIVERSAL", "PRIVATE"):
        cls = {"APPLICATION": 0x40, "UNIVERSAL": 0x00, "PRIVATE": 0xC0}[words.pop(0)]
    number = int(words.pop(0))
    constructed = not (words and words[0] == "PRIMITIVE")
    first = cls | (0x20 if constructed else 0)
    if number <= 30 and long_form == 0:
        octets = bytes([first | number])
    else:
        octets = bytes([first | 0x1F]) + base128(number, long_form)
    return Piece("[" + expr + "]", octets)


def name(type_name):
    return Piece(type_name, bytes([UNIVERSAL[type_name]]))


def typed(type_name, *pieces, **modifier):
    return cat(name(type_name), group(*pieces, **modifier))


def tagged(expr, *pieces, **modifier):
    return cat(tag(expr), group(*pieces, **modifier))


def integer(v):
    n = 1
    while not -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
        n += 1
    return Piece(str(v), v.to_bytes(n, "big", signed=True))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    octets = base128(40 * arcs[0] + arcs[1]) + b"".join(base128(a) for a in arcs[2:])
    return Piece(dotted, octets)


def hexlit(data):
    return Piece("`" + data.hex() + "`", data)


def boolean(v):
    return Piece("TRUE" if v else "FALSE", b"\xff" if v else b"\x00")


def utf16_unit(cp):
    return cp.to_bytes(2, "big")


def utf16(cp):
    if cp <= 0xFFFF:
        return utf16_unit(cp)
    if cp <= 0x10FFFF:
        s = cp - 0x10000
        return utf16_unit(0xD800 + (s >> 10)) + utf16_unit(0xDC00 + (s & 0x3FF))
    return b"\xff\xfd\xff\xfd"


def utf32(cp):
    return cp.to_bytes(4, "big")


def quoted(text):
    """A quoted string of printable ASCII and UTF-8; `"` and `\\` escaped."""
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    return Piece('"' + escaped + '"', text.encode())


def unicode_string(letter, chars):
    """u"..." or U"...": `chars` is a list of (source text, code point)."""
    write = utf16 if letter == "u" else utf32
    return Piece(letter + '"' + "".join(t for t, _ in chars) + '"',
                 b"".join(write(cp) for _, cp in chars))


def plain(cp):
    return (chr(cp), cp)


# Characters of every UTF-8 length, and escapes of every kind.
ASCII = [c for c in range(0x20, 0x7F) if c not in (0x22, 0x5C)]
TWO = list(range(0xA0, 0x800))
THREE = list(range(0x800, 0xD800)) + list(range(0xE000, 0x10000))
FOUR_BLOCKS = [0x1F600, 0x1D11E, 0x20000, 0x10FFF0, 0x10000]


def random_char(rng):
    r = rng.random()
    if r < 0.30:
        return plain(rng.choice(ASCII))
    if r < 0.50:
        return plain(rng.choice(TWO))
    if r < 0.70:
        return plain(rng.choice(THREE))
    if r < 0.85:
        return plain(rng.choice(FOUR_BLOCKS) + rng.randrange(16))
    kind = rng.randrange(7)
    if kind == 0:
        return ('\\"', 0x22)
    if kind == 1:
        return ("\\\\", 0x5C)
    if kind == 2:
        return ("\\n", 0x0A)
    if kind == 3:
        v = rng.randrange(0x100)
        return ("\\x%02x" % v, v)
    if kind == 4:
        v = rng.randrange(0x10000)  # surrogates too: written unit by unit
        return ("\\u%04X" % v, v)
    if kind == 5:
        v = rng.choice([rng.randrange(0x10000, 0x110000), rng.randrange(0x110000, 1 << 32)])
        return ("\\U%08x" % v, v)
    return ("\n", 0x0A)  # a line feed in the text is content too


# ---------------------------------------------------------------------------
# Workloads


def certificate(i, rng, plain_=False):
    """One certificate-like unit: OIDs, the three kinds of string, context and
    application tags, long-form and indefinite groups, comments. `plain_` gives
    the variant a generation config can express: no long forms, no indefinite
    length, and only characters of the basic plane in the BMPString."""
    algorithm = typed("SEQUENCE", typed("OBJECT_IDENTIFIER", oid("1.2.840.113549.1.1.11")),
                      typed("NULL"))

    def rdn(attr, value):
        return typed("SET", typed("SEQUENCE", typed("OBJECT_IDENTIFIER", oid(attr)), value))

    def chars(s):
        return [plain(ord(c)) for c in s]

    issuer = typed(
        "SEQUENCE",
        rdn("2.5.4.6", typed("PrintableString", quoted("DE"))),
        rdn("2.5.4.10", typed("UTF8String", quoted('Grün & Söhne "Prüfstelle" \\ Nord'))),
        rdn("2.5.4.3", typed("BMPString", unicode_string(
            "u", chars("Zertifizierungsstelle Ω-%d 中文 " % (i % 97)) + [plain(0x263A if plain_ else 0x1F510)]))),
    )
    subject = typed(
        "SEQUENCE",
        rdn("2.5.4.6", typed("PrintableString", quoted("JP"))),
        rdn("2.5.4.8", typed("UTF8String", quoted("東京都 Chiyoda-ku"))),
        rdn("2.5.4.3", typed("UniversalString", unicode_string(
            "U", chars("host-%06d.example ✓ " % i) + [("\\U0001F600", 0x1F600)]))),
        rdn("1.2.840.113549.1.9.1", typed("IA5String", quoted("admin%d@example.org" % i))),
    )
    serial = rng.randrange(1, 1 << 62)
    validity = typed("SEQUENCE", typed("UTCTime", quoted("240101000000Z")),
                     typed("GeneralizedTime", quoted("20491231235959Z")))
    key = typed(
        "SEQUENCE",
        typed("SEQUENCE", typed("OBJECT_IDENTIFIER", oid("1.2.840.10045.2.1")),
              typed("OBJECT_IDENTIFIER", oid("1.2.840.10045.3.1.7"))),
        typed("BIT_STRING", hexlit(b"\x00"), hexlit(b"\x04" + rng.randbytes(64))),
    )

    def extension(ext_oid, critical, *value):
        parts = [typed("OBJECT_IDENTIFIER", oid(ext_oid))]
        if critical:
            parts.append(typed("BOOLEAN", boolean(True)))
        parts.append(typed("OCTET_STRING", *value))
        return typed("SEQUENCE", *parts)

    extensions = tagged("3", typed(
        "SEQUENCE",
        extension("2.5.29.19", True, typed("SEQUENCE", typed("BOOLEAN", boolean(False)))),
        extension("2.5.29.17", False, typed(
            "SEQUENCE",
            tagged("2 PRIMITIVE", quoted("host-%06d.example" % i)),
            tagged("7 PRIMITIVE", hexlit(bytes([10, i >> 16 & 255, i >> 8 & 255, i & 255]))))),
        extension("2.5.29.14", False, typed("OCTET_STRING", hexlit(rng.randbytes(20)))),
        extension("1.3.6.1.4.1.311.21.7", False, typed(
            "SEQUENCE", typed("INTEGER", integer(-rng.randrange(1 << 40))),
            typed("INTEGER", integer(i)), long_form=0 if plain_ else 2)),
    ))
    private = tagged("APPLICATION 300",
                     tagged("PRIVATE 5" if plain_ else "long-form:2 PRIVATE 5",
                            typed("BOOLEAN", boolean(i % 2 == 0))),
                     typed("OCTET_STRING", Piece('"x\\n"', b"x\n"), hexlit(rng.randbytes(8))),
                     indefinite=not plain_)
    tbs = typed(
        "SEQUENCE",
        tagged("0", typed("INTEGER", integer(2))),
        typed("INTEGER", integer(serial)),
        algorithm, issuer, validity, subject, key, extensions,
        tagged("APPLICATION 1", typed("INTEGER", integer(i)), long_form=0 if plain_ else 3),
        private,
    )
    signature = typed("BIT_STRING", hexlit(b"\x00"), hexlit(rng.randbytes(256)))
    cert = typed("SEQUENCE", tbs, algorithm, signature)
    text = "# certificate %d\n" % i + cert.text.replace("} ", "}\n") + "\n"
    return Piece(text, cert.octets)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def gen_hex(d, scale):
    """64 MiB of hexadecimal literals, 64 digits each, one per line, in one
    group; the same digit lines for xxd."""
    rng = random.Random(1)
    lines = int(64 * MiB * scale) // 67
    data = rng.randbytes(32 * lines)
    digits = data.hex()
    body = "\n".join("`" + digits[k:k + 64] + "`" for k in range(0, len(digits), 64))
    src = "OCTET_STRING {\n" + body + "\n}\n"
    plain_digits = "\n".join(digits[k:k + 64] for k in range(0, len(digits), 64)) + "\n"
    return {
        "src": write(os.path.join(d, "w1.txt"), src.encode()),
        "digits": write(os.path.join(d, "w1.hex"), plain_digits.encode()),
        "expected": write(os.path.join(d, "w1.der"),
                          b"\x04" + length_octets(len(data)) + data),
        "contents": len(data),
    }


def gen_integers(d, scale):
    """SEQUENCE { INTEGER { n } ... } with a million integers of 1 to 8
    octets, and the generation config that makes the same octets."""
    rng = random.Random(2)
    count = int(1_000_000 * scale)
    values = []
    for _ in range(count):
        size = rng.randrange(1, 9)
        v = rng.randrange(1 << (8 * size - 1))
        values.append(-v - 1 if rng.random() < 0.5 else v)
    items = [typed("INTEGER", integer(v)) for v in values]
    whole = typed("SEQUENCE", *items)
    src = "SEQUENCE {\n" + "\n".join("INTEGER { %d }" % v for v in values) + "\n}\n"
    conf = "asn1 = SEQUENCE:seq\n[seq]\n" + "".join(
        "i%d = INTEGER:%d\n" % (k, v) for k, v in enumerate(values))
    return {
        "src": write(os.path.join(d, "w2.txt"), src.encode()),
        "conf": write(os.path.join(d, "w2.cnf"), conf.encode()),
        "expected": write(os.path.join(d, "w2.der"), whole.octets),
        "count": count,
    }


def gen_certificates(d, scale):
    """Certificate-like units in one SET, to about 50 MiB of text; the first
    unit alone as a sample for an outside parser."""
    rng = random.Random(3)
    target = int(50 * MiB * scale)
    texts, octets, size, i = [], [], 0, 0
    while size < target:
        unit = certificate(i, rng)
        texts.append(unit.text)
        octets.append(unit.octets)
        size += len(unit.text.encode())
        i += 1
    contents = b"".join(octets)
    src = "SET {\n" + "".join(texts) + "}\n"
    return {
        "src": write(os.path.join(d, "w3.txt"), src.encode()),
        "expected": write(os.path.join(d, "w3.der"), b"\x31" + length_octets(len(contents)) + contents),
        "sample": write(os.path.join(d, "w3-unit.txt"), texts[0].encode()),
        "sample_expected": write(os.path.join(d, "w3-unit.der"), octets[0]),
        "units": i,
    }


def gen_certificates_plain(d, scale):
    """The variant of W3 that a generation config can express (see
    certificate()), to about 50 MiB of text, and that config."""
    rng = random.Random(3)
    target = int(50 * MiB * scale)
    texts, octets, size, i = [], [], 0, 0
    while size < target:
        unit = certificate(i, rng, plain_=True)
        texts.append(unit.text)
        octets.append(unit.octets)
        size += len(unit.text.encode())
        i += 1
    contents = b"".join(octets)
    whole = b"\x31" + length_octets(len(contents)) + contents
    return {
        "src": write(os.path.join(d, "w3p.txt"), ("SET {\n" + "".join(texts) + "}\n").encode()),
        "expected": write(os.path.join(d, "w3p.der"), whole),
        "conf": write(os.path.join(d, "w3p.cnf"), genconf(whole).encode()),
        "units": i,
    }


def der_elements(octets):
    """The elements of a concatenation of definite-length DER elements, as
    (class bits, constructed, tag number, contents)."""
    i, out = 0, []
    while i < len(octets):
        first = octets[i]
        i += 1
        number = first & 0x1F
        if number == 0x1F:
            number = 0
            while True:
                number = number << 7 | (octets[i] & 0x7F)
                i += 1
                if not octets[i - 1] & 0x80:
                    break
        n = octets[i]
        i += 1
        if n & 0x80:
            count = n & 0x7F
            n = int.from_bytes(octets[i:i + count], "big")
            i += count
        out.append((first & 0xC0, bool(first & 0x20), number, octets[i:i + n]))
        i += n
        if i > len(octets):
            raise ValueError("element past the end")
    return out


def oid_text(contents):
    arcs, v = [], 0
    for b in contents:
        v = v << 7 | (b & 0x7F)
        if not b & 0x80:
            arcs.append(v)
            v = 0
    first = min(arcs[0] // 40, 2)
    return ".".join(str(a) for a in [first, arcs[0] - 40 * first] + arcs[1:])


def conf_text(text):
    """A value for the config reader, which takes \\ as an escape and gives
    quotes, # and $ a meaning."""
    return "".join("\\" + c if c in "\\\"'#$" else c for c in text)


def genconf(whole):
    """A generation config for `openssl asn1parse -genconf` that makes the
    octets `whole`: each constructed element a section of its own (SEQUENCE,
    or another tag put on one implicitly, which gives the same octets), the
    universal types by their values, the rest as hexadecimal contents under
    an implicit tag."""
    sections = []
    classes = {0x00: "U", 0x40: "A", 0x80: "C", 0xC0: "P"}

    def value(cls, constructed, number, contents):
        if constructed:
            name = "s%d" % len(sections)
            body = []
            sections.append((name, body))
            for k, e in enumerate(der_elements(contents)):
                body.append("f%d = %s" % (k, value(*e)))
            if cls == 0 and number == 16:
                return "SEQUENCE:" + name
            return "IMPLICIT:%d%s,SEQUENCE:%s" % (number, classes[cls], name)
        if cls == 0:
            if number == 1:
                return "BOOL:" + ("TRUE" if contents == b"\xff" else "FALSE")
            if number == 2:
                return "INT:%d" % int.from_bytes(contents, "big", signed=True)
            if number == 4:
                try:  # an element wrapped in an OCTET STRING
                    inner = der_elements(contents) if contents[:1] in (b"\x30", b"\x04") else []
                except (IndexError, ValueError):
                    inner = []
                if len(inner) == 1:
                    return "OCTWRAP," + value(*inner[0])
                return "FORMAT:HEX,OCTETSTRING:" + contents.hex()
            if number == 5:
                return "NULL"
            if number == 6:
                return "OID:" + oid_text(contents)
            if number == 12:
                return "FORMAT:UTF8,UTF8:" + conf_text(contents.decode())
            if number == 19:
                return "PRINTABLESTRING:" + conf_text(contents.decode())
            if number == 22:
                return "IA5STRING:" + conf_text(contents.decode())
            if number == 23:
                return "UTCTIME:" + contents.decode()
            if number == 24:
                return "GENTIME:" + contents.decode()
            if number == 28:
                return "FORMAT:UTF8,UNIVERSALSTRING:" + conf_text(contents.decode("utf-32-be"))
            if number == 30:
                return "FORMAT:UTF8,BMPSTRING:" + conf_text(contents.decode("utf-16-be"))
        return "IMPLICIT:%d%s,FORMAT:HEX,OCTETSTRING:%s" % (number, classes[cls], contents.hex())

    [top] = der_elements(whole)
    root = value(*top)
    out = ["asn1 = " + root]
    for name, body in sections:
        out.append("[%s]" % name)
        out.extend(body)
    return "\n".join(out) + "\n"


def gen_nesting(d, depth, tag_name):
    """`SEQUENCE {` `depth` times around one INTEGER."""
    src = (tag_name + " {\n") * depth + "INTEGER { 1 }\n" + "}\n" * depth
    inner = b"\x02\x01\x01"
    # The heads (identifier and length octets) from the inside out.
    n = len(inner)
    heads = []
    for _ in range(depth):
        head = bytes([UNIVERSAL[tag_name]]) + length_octets(n)
        heads.append(head)
        n += len(head)
    expected = b"".join(reversed(heads)) + inner
    return {
        "src": write(os.path.join(d, "w4-%d.txt" % depth), src.encode()),
        "expected": write(os.path.join(d, "w4-%d.der" % depth), expected),
    }


def gen_unicode(d, scale):
    """BMPString { u"..." } and UniversalString { U"..." } lines with
    characters of every UTF-8 length and every escape, to about 32 MiB."""
    rng = random.Random(6)
    target = int(32 * MiB * scale)
    texts, octets, size, k = [], [], 0, 0
    held = {"u": [], "U": []}  # the characters of the strings of each kind
    while size < target:
        letter = "u" if k % 2 == 0 else "U"
        chars = [random_char(rng) for _ in range(rng.randrange(40, 200))]
        p = typed("BMPString" if letter == "u" else "UniversalString", unicode_string(letter, chars))
        texts.append(p.text + "\n")
        octets.append(p.octets)
        held[letter].extend(chr(cp) if cp <= 0x10FFFF and not 0xD800 <= cp <= 0xDFFF else "\ufffd"
                            for _, cp in chars)
        size += len(texts[-1].encode())
        k += 1
    # The same characters as UTF-8 text for a plain transcoder; the few that
    # UTF-8 cannot carry (surrogates and values past U+10FFFF, written as
    # escapes) become U+FFFD.
    u16, u32 = "".join(held["u"]), "".join(held["U"])
    return {
        "src": write(os.path.join(d, "w6.txt"), "".join(texts).encode()),
        "expected": write(os.path.join(d, "w6.der"), b"".join(octets)),
        "utf16_chars": write(os.path.join(d, "w6-u.txt"), u16.encode()),
        "utf16_expected": write(os.path.join(d, "w6-u.utf16"), u16.encode("utf-16-be")),
        "utf32_chars": write(os.path.join(d, "w6-U.txt"), u32.encode()),
        "utf32_expected": write(os.path.join(d, "w6-U.utf32"), u32.encode("utf-32-be")),
        "replaced": sum(c == "\ufffd" for c in u16 + u32),
        "chars": len(u16) + len(u32),
    }


# ---------------------------------------------------------------------------
# Running commands


class Command:
    """A command with its standard input and output files."""

    def __init__(self, label, argv, stdin=None, stdout=None, repeat=1):
        self.label = label
        self.argv = argv
        self.stdin = stdin
        self.stdout = stdout
        self.repeat = repeat  # started this many times one after another per run

    def run(self):
        """Returns (wall seconds and processor seconds of all the starts,
        largest peak resident bytes)."""
        res = subprocess.run([LAUNCH, str(self.repeat), self.stdin or os.devnull,
                              self.stdout or os.devnull] + self.argv,
                             capture_output=True, text=True)
        if res.returncode != 0:
            raise SystemExit("failed: %s\n%s" % (" ".join(self.argv), res.stderr))
        wall, cpu, peak = res.stdout.split()
        return float(wall), float(cpu), int(peak)


class Stats:
    """The figures of one command over all runs."""

    def __init__(self, samples):
        walls = [w for w, _, _ in samples]
        self.wall = statistics.median(walls)
        self.fastest = min(walls)
        self.cpu = statistics.median(c for _, c, _ in samples)
        self.peak = max(m for _, _, m in samples)

    @staticmethod
    def sum(a, b):
        """Two commands run one after the other: the times added, the larger
        peak."""
        s = Stats.__new__(Stats)
        s.wall, s.fastest, s.cpu = a.wall + b.wall, a.fastest + b.fastest, a.cpu + b.cpu
        s.peak = max(a.peak, b.peak)
        return s


def measure(commands, runs):
    """Runs each command `runs` times, interleaved round by round, the order
    rotating each round. Returns label -> Stats."""
    samples = {c.label: [] for c in commands}
    for r in range(runs):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        for c in order:
            samples[c.label].append(c.run())
    return {c.label: Stats(samples[c.label]) for c in commands}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(cond, what):
    if not cond:
        raise SystemExit("CHECK FAILED: " + what)
    print("  ok: " + what, flush=True)


def der_contents(octets):
    """The contents of one element with a definite length."""
    i = 1
    n = octets[i]
    i += 1
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(octets[i:i + count], "big")
        i += count
    return octets[i:i + n]


# ---------------------------------------------------------------------------
# The workloads: generate, check, time.


def run_w1(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    print("W1: generating 64 MiB of hexadecimal literals", flush=True)
    w = gen_hex(d, args.scale)
    ts = Command("tagsmith", [tagsmith], w["src"], out("w1.out"))
    xxd = Command("xxd -r -p", [tools["xxd"], "-r", "-p"], w["digits"], out("w1.xxd"))
    cat_ = Command("cat", [tools["cat"]], w["src"], out("w1.cat"))
    for c in (ts, xxd, cat_):
        c.run()
    check(read(ts.stdout) == read(w["expected"]), "W1 tagsmith output matches the model")
    check(der_contents(read(ts.stdout)) == read(xxd.stdout),
          "W1 contents identical to xxd -r -p output")
    check(read(cat_.stdout) == read(w["src"]), "W1 cat copies the source")
    res = measure([ts, xxd, cat_], args.runs)
    in_size, out_size = os.path.getsize(w["src"]), os.path.getsize(ts.stdout)
    report.row("W1 hex, %.0f MiB" % (in_size / MiB), "tagsmith", res["tagsmith"],
               "%.0f MiB out" % (out_size / MiB))
    report.row("W1", "xxd -r -p", res["xxd -r -p"], "the same digits, no backticks")
    report.row("W1", "cat", res["cat"], "the source copied: I/O floor")
    report.ratio("W1", "xxd -r -p time / tagsmith time", res["xxd -r -p"], res["tagsmith"],
                 "≥ 10×", 10, True)
    report.ratio("W1", "tagsmith time / cat time", res["tagsmith"], res["cat"], "≤ 4×", 4, False)
    report.memory("W1", "peak RSS", res["tagsmith"], in_size, out_size)


GENCONF = "openssl asn1parse -genconf"


def genconf_pair(tools, tagsmith, w, label, stem, out, what):
    """tagsmith on w's text and `openssl asn1parse -genconf` on w's config,
    each run once and checked: tagsmith's octets against the model,
    openssl's byte for byte against tagsmith's. Returns the two commands."""
    ts = Command(label, [tagsmith], w["src"], out(stem + ".out"))
    ossl = Command(GENCONF, [tools["openssl"], "asn1parse", "-genconf", w["conf"], "-noout",
                             "-out", out(stem + ".openssl")])
    for c in (ts, ossl):
        c.run()
    check(read(ts.stdout) == read(w["expected"]), what + "tagsmith output matches the model")
    check(read(out(stem + ".openssl")) == read(ts.stdout),
          what + "openssl asn1parse -genconf output byte-identical")
    return ts, ossl


def run_w2(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    print("W2: generating 1,000,000 integers", flush=True)
    w = gen_integers(d, args.scale)
    label = GENCONF
    ts, ossl = genconf_pair(tools, tagsmith, w, "tagsmith", "w2", out, "W2 ")
    res = measure([ts, ossl], args.runs)
    in_size, out_size = os.path.getsize(w["src"]), os.path.getsize(ts.stdout)
    report.row("W2 %s integers, %.0f MiB" % (format(w["count"], ","), in_size / MiB), "tagsmith",
               res["tagsmith"],
               "%.1f MiB out" % (out_size / MiB))
    report.row("W2", label, res[label], "a config of %.0f MiB" % (os.path.getsize(w["conf"]) / MiB))
    report.ratio("W2", "openssl time / tagsmith time", res[label], res["tagsmith"], "≥ 30×", 30, True)
    report.memory("W2", "peak RSS", res["tagsmith"], in_size, out_size)


def run_w3(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    print("W3: generating about 50 MiB of certificate-like units", flush=True)
    w = gen_certificates(d, args.scale)
    ts = Command("tagsmith", [tagsmith], w["src"], out("w3.out"))
    pem = Command("tagsmith -pem", [tagsmith, "-pem", "CERTIFICATE"], w["src"], out("w3.pem"))
    unit = Command("unit", [tagsmith], w["sample"], out("w3-unit.out"))
    for c in (ts, pem, unit):
        c.run()
    check(read(ts.stdout) == read(w["expected"]), "W3 tagsmith output matches the model")
    check(read(unit.stdout) == read(w["sample_expected"]), "W3 sample unit matches the model")
    lines = read(pem.stdout).decode().split("\n")
    check(lines[0] == "-----BEGIN CERTIFICATE-----" and lines[-2] == "-----END CERTIFICATE-----"
          and all(len(x) == 64 for x in lines[1:-3]) and 0 < len(lines[-3]) <= 64
          and base64.b64decode("".join(lines[1:-2])) == read(ts.stdout),
          "W3 PEM output is the Base64 of the raw output in lines of 64")
    parsed = subprocess.run([tools["openssl"], "asn1parse", "-inform", "DER", "-in", unit.stdout],
                            capture_output=True, text=True)
    check(parsed.returncode == 0 and "error" not in (parsed.stdout + parsed.stderr).lower(),
          "W3 openssl asn1parse -inform DER accepts one unit")
    print("W3: generating the variant a generation config can express, and the config", flush=True)
    v = gen_certificates_plain(d, args.scale)
    label = GENCONF
    tsv, ossl = genconf_pair(tools, tagsmith, v, "tagsmith, variant", "w3p", out, "W3 variant: ")
    res = measure([ts, pem, tsv, ossl], args.runs)
    in_size, out_size = os.path.getsize(w["src"]), os.path.getsize(ts.stdout)
    report.row("W3 %d certificates, %.0f MiB" % (w["units"], in_size / MiB), "tagsmith",
               res["tagsmith"], "%.1f MiB out" % (out_size / MiB))
    report.row("W3", "tagsmith -pem", res["tagsmith -pem"],
               "%.1f MiB out" % (os.path.getsize(pem.stdout) / MiB))
    report.row("W3 variant, %d certificates, %.0f MiB" % (v["units"], os.path.getsize(v["src"]) / MiB),
               "tagsmith", res[tsv.label], "%.1f MiB out" % (os.path.getsize(tsv.stdout) / MiB))
    report.row("W3 variant", label, res[label],
               "a config of %.0f MiB" % (os.path.getsize(v["conf"]) / MiB))
    report.ratio("W3", "variant: openssl time / tagsmith time", res[label], res[tsv.label],
                 "≥ 50×", 50, True)
    report.target("W3", "throughput", "%.0f MiB/s of text" % (in_size / MiB / res["tagsmith"].wall),
                  "(none)", True)
    report.memory("W3", "peak RSS", res["tagsmith"], in_size, out_size)
    report.memory("W3", "peak RSS with -pem", res["tagsmith -pem"], in_size, out_size)


def run_w4(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    depth = int(1_000_000 * args.scale)
    print("W4: generating nesting depths %d and %d" % (depth, 2 * depth), flush=True)
    d = d
    a, b = gen_nesting(d, depth, "SEQUENCE"), gen_nesting(d, 2 * depth, "SEQUENCE")
    t1 = Command("depth %s" % format(depth, ","), [tagsmith], a["src"], out("w4a.out"))
    t2 = Command("depth %s" % format(2 * depth, ","), [tagsmith], b["src"], out("w4b.out"))
    for c in (t1, t2):
        c.run()
    check(read(t1.stdout) == read(a["expected"]), "W4 depth %d matches the model" % depth)
    check(read(t2.stdout) == read(b["expected"]), "W4 depth %d matches the model" % (2 * depth))
    res = measure([t1, t2], args.runs)
    for w, t in ((a, t1), (b, t2)):
        report.row("W4 nesting" if t is t1 else "W4", "tagsmith, " + t.label, res[t.label],
                   "%.1f MiB in, %.1f MiB out" % (os.path.getsize(w["src"]) / MiB,
                                                  os.path.getsize(t.stdout) / MiB))
    report.ratio("W4", "time(2·depth) / time(depth)", res[t2.label], res[t1.label],
                 "≤ 2.3", 2.3, False)


def run_w5(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    print("W5: one certificate-sized text, 500 processes", flush=True)
    unit = certificate(0, random.Random(5))
    src = write(out("w5.txt"), unit.text.encode())
    starts = max(1, int(500 * min(1.0, args.scale)))
    ts = Command("tagsmith", [tagsmith], src, out("w5.out"), repeat=starts)
    tr = Command("/bin/true", [tools["true"]], src, out("w5.true"), repeat=starts)
    ts.run()
    check(read(ts.stdout) == unit.octets, "W5 output (%d octets from %d of text) matches the model"
          % (len(unit.octets), len(unit.text.encode())))
    res = measure([ts, tr], args.runs)
    report.row("W5 %d starts, %.1f KB text" % (starts, len(unit.text.encode()) / 1000),
               "tagsmith", res["tagsmith"], "%.2f ms per start" % (res["tagsmith"].wall / starts * 1e3))
    report.row("W5", "/bin/true", res["/bin/true"],
               "%.2f ms per start" % (res["/bin/true"].wall / starts * 1e3))
    report.ratio("W5", "tagsmith time / /bin/true time", res["tagsmith"], res["/bin/true"],
                 "≤ 1.3×", 1.3, False)


def run_w6(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    print("W6: generating about 32 MiB of UTF-16 and UTF-32 strings", flush=True)
    w = gen_unicode(d, args.scale)
    ts = Command("tagsmith", [tagsmith], w["src"], out("w6.out"))
    i16 = Command("iconv to UTF-16BE", [tools["iconv"], "-f", "UTF-8", "-t", "UTF-16BE"],
                  w["utf16_chars"], out("w6.iconv16"))
    i32 = Command("iconv to UTF-32BE", [tools["iconv"], "-f", "UTF-8", "-t", "UTF-32BE"],
                  w["utf32_chars"], out("w6.iconv32"))
    for c in (ts, i16, i32):
        c.run()
    check(read(ts.stdout) == read(w["expected"]), "W6 tagsmith output matches the model")
    check(read(i16.stdout) == read(w["utf16_expected"]) and read(i32.stdout) == read(w["utf32_expected"]),
          "W6 iconv outputs are the UTF-16BE and UTF-32BE of the strings' characters")
    res = measure([ts, i16, i32], args.runs)
    both = Stats.sum(res[i16.label], res[i32.label])
    in_size, out_size = os.path.getsize(w["src"]), os.path.getsize(ts.stdout)
    report.row("W6 strings, %.0f MiB" % (in_size / MiB), "tagsmith", res["tagsmith"],
               "%.1f MiB out" % (out_size / MiB))
    chars_size = os.path.getsize(w["utf16_chars"]) + os.path.getsize(w["utf32_chars"])
    report.row("W6", i16.label, res[i16.label], "the characters of the u\"..\" strings")
    report.row("W6", i32.label, res[i32.label], "the characters of the U\"..\" strings")
    report.row("W6", "iconv, both", both,
               "%.1f MiB of UTF-8 (%d of %s characters as U+FFFD)"
               % (chars_size / MiB, w["replaced"], format(w["chars"], ",")))
    report.ratio("W6", "iconv time (both) / tagsmith time", both, res["tagsmith"], "≥ 2×", 2, True)
    report.target("W6", "throughput", "%.0f MiB/s of text" % (in_size / MiB / res["tagsmith"].wall),
                  "(none)", True)
    report.memory("W6", "peak RSS", res["tagsmith"], in_size, out_size)


def nested_elements(depth):
    """SEQUENCE indefinite { ... NULL {} ... } as octets, `depth` levels."""
    return b"\x30\x80" * depth + b"\x05\x00" + b"\x00\x00" * depth


def run_w7(report, args, tagsmith, tools, d):
    out = functools.partial(os.path.join, d)
    decompile = args.decompile or os.path.join(os.path.dirname(tagsmith), "tagsmith-decompile")
    print("W7: the way back, over W3's octets and over deep nesting", flush=True)
    w = gen_certificates(d, args.scale)
    der = write(out("w7.der"), read(w["expected"]))
    dc = Command("tagsmith-decompile", [decompile], der, out("w7.txt"))
    depth = int(1_000_000 * args.scale)
    a = write(out("w7a.der"), nested_elements(depth))
    b = write(out("w7b.der"), nested_elements(2 * depth))
    t1 = Command("depth %s" % format(depth, ","), [decompile], a, out("w7a.txt"))
    t2 = Command("depth %s" % format(2 * depth, ","), [decompile], b, out("w7b.txt"))
    # The same octets through an outside parser that prints their structure.
    ossl = Command("openssl asn1parse -i", [tools["openssl"], "asn1parse", "-i", "-inform", "DER", "-in", der],
                   None, out("w7.asn1parse"))
    for c in (dc, t1, t2, ossl):
        c.run()
    for c, src in ((dc, der), (t1, a), (t2, b)):
        back = Command("back", [tagsmith], c.stdout, out("w7.back"))
        back.run()
        check(read(back.stdout) == read(src), "W7 %s: the text compiles back to the octets" % c.label)
    check("error" not in read(ossl.stdout)[-4096:].decode("latin-1").lower(), "W7 openssl asn1parse reads the octets")
    res = measure([dc, ossl, t1, t2], args.runs)
    in_size, out_size = os.path.getsize(der), os.path.getsize(dc.stdout)
    report.row("W7 W3's octets, %.0f MiB" % (in_size / MiB), "tagsmith-decompile", res[dc.label],
               "%.1f MiB of text" % (out_size / MiB))
    for t, src in ((t1, a), (t2, b)):
        report.row("W7 nesting", "tagsmith-decompile, " + t.label, res[t.label],
                   "%.1f MiB in, %.1f MiB out" % (os.path.getsize(src) / MiB, os.path.getsize(t.stdout) / MiB))
    report.target("W7", "throughput", "%.0f MiB/s of octets, %.0f MiB/s of text"
                  % (in_size / MiB / res[dc.label].wall, out_size / MiB / res[dc.label].wall), "(none)", True)
    report.row("W7 W3's octets, %.0f MiB" % (in_size / MiB), ossl.label, res[ossl.label],
               "%.1f MiB of text" % (os.path.getsize(ossl.stdout) / MiB))
    report.ratio("W7", "time(openssl asn1parse -i) / time(tagsmith-decompile)", res[ossl.label], res[dc.label],
                 "≥ 10", 10, True)
    report.memory("W7", "peak RSS", res[dc.label], in_size, out_size)
    report.ratio("W7", "time(2·depth) / time(depth)", res[t2.label], res[t1.label], "≤ 2.3", 2.3, False)


WORKLOADS = [("W1", run_w1), ("W2", run_w2), ("W3", run_w3), ("W4", run_w4), ("W5", run_w5),
             ("W6", run_w6), ("W7", run_w7)]


# ---------------------------------------------------------------------------
# Reporting


def fmt_time(s):
    return "%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1e3)


def fmt_mib(b):
    return "%.1f" % (b / MiB)


class Report:
    def __init__(self):
        self.rows = []     # (workload, command, Stats, note)
        self.targets = []  # (workload, what, figure, target, met)

    def row(self, workload, label, stats, note=""):
        self.rows.append((workload, label, stats, note))

    def target(self, workload, what, figure, target, met):
        self.targets.append((workload, what, figure, target, met))

    def ratio(self, workload, what, slow, fast, target, limit, at_least):
        """A ratio of median wall times (and of processor times, in brackets)."""
        wall, cpu = slow.wall / fast.wall, slow.cpu / fast.cpu
        met = wall >= limit if at_least else wall <= limit
        self.target(workload, what, "%.2f× (CPU %.2f×)" % (wall, cpu), target, met)

    def memory(self, workload, what, stats, input_size, output_size, binding=True):
        """Peak resident size against input + 1.2 x output + 4 MiB: both are held
        whole, and nothing else should be large."""
        budget = input_size + 1.2 * output_size + 4 * MiB
        self.target(workload, what, "%s MiB (budget %s)" % (fmt_mib(stats.peak), fmt_mib(budget)),
                    "≤ budget" if binding else "(none)",
                    stats.peak <= budget or not binding)

    def markdown(self):
        out = ["| Workload | Measure | Figure | Target | Met |", "|---|---|---|---|---|"]
        for w, what, figure, target, met in self.targets:
            out.append("| %s | %s | %s | %s | %s |" % (w, what, figure, target, "yes" if met else "**no**"))
        out += ["", "| Workload | Command | Median wall | Fastest wall | Median CPU | Peak RSS (MiB) | Note |",
                "|---|---|---|---|---|---|---|"]
        for w, label, st, note in self.rows:
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                w, label, fmt_time(st.wall), fmt_time(st.fastest), fmt_time(st.cpu),
                fmt_mib(st.peak), note))
        return "\n".join(out)


def default_workdir():
    """A memory file system keeps disk writeback out of the timings: on a disk,
    a file truncated after being written can make the next open wait for the
    old blocks, which is no cost of the command that wrote them."""
    shm = "/dev/shm"
    if os.path.isdir(shm) and os.access(shm, os.W_OK):
        return shm
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tagsmith", required=True, help="the built command")
    ap.add_argument("--launch", required=True, help="the built starter (bench/launch.cc)")
    ap.add_argument("--decompile", help="the built tagsmith-decompile (default: beside --tagsmith)")
    ap.add_argument("--runs", type=int, default=5, help="timed runs per command (default 5)")
    ap.add_argument("--scale", type=float, default=1.0,
                    help="workload size factor, for a quick trial (default 1)")
    ap.add_argument("--only", default="", help="comma-separated workloads, e.g. W1,W4")
    ap.add_argument("--workdir", default=default_workdir(),
                    help="where the workloads and outputs go (default: /dev/shm when it is a "
                    "writable memory file system, else the system's temporary directory)")
    ap.add_argument("--keep", action="store_true", help="keep the generated files")
    ap.add_argument("--markdown", help="also write the tables to this file")
    args = ap.parse_args()

    global LAUNCH
    LAUNCH = os.path.abspath(args.launch)
    tagsmith = os.path.abspath(args.tagsmith)
    only = {w.strip().upper() for w in args.only.split(",") if w.strip()}
    tools = {}
    for tool in ("xxd", "cat", "openssl", "iconv", "true"):
        path = shutil.which(tool)
        if not path:
            raise SystemExit("missing tool: " + tool)
        tools[tool] = path
    if os.path.exists("/bin/true"):
        tools["true"] = "/bin/true"

    d = tempfile.mkdtemp(prefix="tagsmith-bench-", dir=args.workdir)
    report = Report()
    print("workloads in " + d, flush=True)
    try:
        for key, run in WORKLOADS:
            if not only or key in only:
                run(report, args, tagsmith, tools, d)
    finally:
        if args.keep:
            print("kept " + d)
        else:
            shutil.rmtree(d, ignore_errors=True)

    text = report.markdown()
    print()
    print("Median and fastest wall time and median processor time (user + system) of %d runs;"
          " peak RSS is the largest of the runs." % args.runs)
    print()
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    sys.exit(main())
