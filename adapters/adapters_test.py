#!/usr/bin/env python3
"""Every parser adapter in a folder (tagsmith-adapter-*), native or script,
held to the protocol of tagsmith-verdicts over the examples and their broken
forms.

    adapters_test.py --tagsmith EXE --mutate EXE --adapters DIR --examples DIR --work DIR [--only NAME,...]

For each adapter whose --about succeeds (the others are not available and
are skipped): --about gives three fields and the adapter's own name; one
session answers the valid examples with accept (or unsupported for a kind
its library has no call for), a certificate cut short and an empty input
with reject, noise with some reply, and a valid certificate after the noise
with accept again; the known answers of particular libraries hold; with
--trust a certificate gets a validity where the adapter gives one; and every
variant tagsmith-mutate makes of the example certificate gets a well-formed
reply from a session that ends with status 0 at the end of its input. The
figures of that run (inputs per second) are printed, never checked.

A script adapter that dies or hangs on a variant fails the test; a native
adapter's library that does is reported (the runner records such deaths as
verdicts), not failed. Status 77 when no adapter is available.
"""

import argparse
import base64
import concurrent.futures
import json
import os
import re
import select
import subprocess
import sys
import time

SCRIPT_ADAPTERS = {"cryptography", "asn1crypto", "pyasn1", "node", "pkijs", "forge"}
VERDICTS = {"accept", "reject", "unsupported"}
REPLY_SECONDS = 60


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


# -- the inputs -----------------------------------------------------------

def compile_text(tagsmith, text, path):
    run([tagsmith, "-o", path], input=text.encode())
    with open(path, "rb") as f:
        return f.read()


def element(data, pos=0):
    """(whole element, contents) of the definite-length element at pos."""
    length, at = data[pos + 1], pos + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return data[pos:at + length], data[at:at + length]


def children(data):
    _, contents = element(data)
    items, pos = [], 0
    while pos < len(contents):
        whole, _ = element(contents, pos)
        items.append(whole)
        pos += len(whole)
    return items


def der(tag, contents):
    n = len(contents)
    if n < 0x80:
        return bytes([tag, n]) + contents
    size = (n.bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + n.to_bytes(size, "big") + contents


def make_inputs(args):
    """The inputs by name, made from the examples; DER throughout."""
    work = args.work
    with open(os.path.join(args.examples, "certificate.txt")) as f:
        cert_text = f.read()
    inputs = {}
    inputs["cert"] = compile_text(args.tagsmith, cert_text, os.path.join(work, "cert.der"))
    for name, example in (("key", "private-key.txt"), ("csr", "certificate-request.txt")):
        with open(os.path.join(args.examples, example)) as f:
            inputs[name] = compile_text(args.tagsmith, f.read(), os.path.join(work, name + ".der"))

    # The certificate's outer length in three octets where two do (83 00 01 DF).
    text, count = re.subn(r"^SEQUENCE \{", "SEQUENCE long-form:3 {", cert_text, count=1, flags=re.M)
    assert count == 1
    inputs["cert-long-length"] = compile_text(args.tagsmith, text,
                                              os.path.join(work, "cert-long-length.der"))
    # critical FALSE written out (01 01 00) in subjectKeyIdentifier, where DER
    # leaves the default out.
    text, count = re.subn(r"^( *)(OBJECT_IDENTIFIER \{ 2\.5\.29\.14 \}.*)$",
                          r"\1\2\n\1BOOLEAN { FALSE }", cert_text, flags=re.M)
    assert count == 1
    inputs["cert-critical-false"] = compile_text(args.tagsmith, text,
                                                 os.path.join(work, "cert-critical-false.der"))

    # An RSA certificate (node-forge reads no other keys): the example's
    # fields with the request's RSA key, signature algorithm and signature.
    # The signature does not match; parsing does not look at it.
    version, serial, _, issuer, validity, subject, _, extensions = \
        children(children(inputs["cert"])[0])
    info, rsa_algorithm, rsa_signature = children(inputs["csr"])
    rsa_key = children(info)[2]
    tbs = der(0x30, version + serial + rsa_algorithm + issuer + validity + subject + rsa_key +
              extensions)
    inputs["cert-rsa"] = der(0x30, tbs + rsa_algorithm + rsa_signature)
    inputs["cert-cut"] = inputs["cert-rsa"][:-10]
    inputs["noise"] = b"\xff\xff\xff"
    inputs["empty"] = b""
    with open(os.path.join(work, "cert.pem"), "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n"
                % base64.encodebytes(inputs["cert"]).decode().strip())
    return inputs


# -- a session ------------------------------------------------------------

class Died(Exception):
    pass


class Session:
    def __init__(self, exe, *options):
        self.process = subprocess.Popen([exe, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pending = b""

    def send(self, kind, data):
        self.process.stdin.write(b"%s %d\n" % (kind.encode(), len(data)) + data)
        self.process.stdin.flush()

    def ask(self, kind, data):
        try:
            self.send(kind, data)
        except BrokenPipeError:
            raise Died(self.death())
        return self.receive()

    def receive(self):
        deadline = time.monotonic() + REPLY_SECONDS
        fd = self.process.stdout.fileno()
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise Died("no reply in %d s" % REPLY_SECONDS)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise Died(self.death())
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line

    def death(self):
        status = self.process.wait(timeout=REPLY_SECONDS)
        return "died (status %d)" % status

    def kill(self):
        self.process.kill()
        self.process.wait()

    def close(self):
        """The exit status at the end of the input, and any surplus output."""
        try:
            rest, _ = self.process.communicate(timeout=REPLY_SECONDS)
            return self.process.returncode, self.pending + rest
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.kill()
            return "no exit", self.pending


def reply_fault(line, trusted):
    """What is wrong with a reply line, or None."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError:
        return "not UTF-8"
    fields = text.split("\t")
    if fields[0] not in VERDICTS:
        return "verdict %r" % fields[0]
    if len(fields) == 4 and trusted and fields[0] == "accept":
        if fields[2] not in ("valid", "invalid"):
            return "validity %r" % fields[2]
    elif len(fields) != 2:
        return "%d fields" % len(fields)
    for detail in fields[1::2]:
        if len(detail.encode()) > 500 or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in detail):
            return "detail %r" % detail
    return None


# -- the checks -----------------------------------------------------------

# (kind, input, expected verdicts) in the order of one session.
SESSION = [
    ("cert", "cert", {"accept"}),
    ("cert", "cert-rsa", {"accept"}),
    ("cert", "cert-cut", {"reject"}),
    ("any", "noise", VERDICTS),
    ("cert", "cert-rsa", {"accept"}),
    ("cert", "empty", {"reject"}),
    ("csr", "csr", {"accept", "unsupported"}),
    ("key", "key", {"accept", "unsupported"}),
    ("crl", "cert", {"reject", "unsupported"}),
    ("any", "cert", {"accept"}),
    ("cert", "cert-long-length", VERDICTS - {"unsupported"}),
    ("cert", "cert-critical-false", VERDICTS - {"unsupported"}),
]

# What particular libraries answer where others differ: (verdict, a word
# the detail holds).
KNOWN = {
    # node-forge reads RSA keys only.
    ("forge", "cert", "cert"): ("reject", "not RSA"),
    ("forge", "any", "cert"): ("reject", "not RSA"),
    ("forge", "key", "key"): ("reject", "RSAPrivateKey"),
    # cryptography holds certificates to DER, naming the field.
    ("cryptography", "cert", "cert-long-length"): ("reject", "InvalidLength"),
    ("cryptography", "cert", "cert-critical-false"): ("reject", "Extension::critical"),
    # Botan 2 takes no year past 3100, and the example is valid until 9999.
    ("botan", "cert", "cert"): ("reject", "99991231235959Z"),
    ("botan", "cert", "cert-rsa"): ("reject", "99991231235959Z"),
    ("botan", "any", "cert"): ("reject", "99991231235959Z"),
}
# Adapters that cannot take the example as a trust anchor (see KNOWN); the
# native adapters' own test checks their --trust with a CA of its own.
NO_EXAMPLE_ANCHOR = {"botan"}


def check_adapter(name, exe, inputs, args, failures):
    def fail(message):
        failures.append("%s: %s" % (name, message))

    # A session answering each request in turn.
    session = Session(exe)
    try:
        for kind, input_name, expected in SESSION:
            line = session.ask(kind, inputs[input_name])
            fault = reply_fault(line, False)
            if fault:
                fail("%s %s: malformed reply (%s): %r" % (kind, input_name, fault, line))
                continue
            verdict, detail = line.decode().split("\t")
            known = KNOWN.get((name, kind, input_name))
            if known:
                if verdict != known[0] or known[1] not in detail:
                    fail("%s %s: %r, expected %s naming %r" % (kind, input_name, line, *known))
            elif verdict not in expected:
                fail("%s %s: %r, expected %s" % (kind, input_name, line, " or ".join(sorted(expected))))
        status, surplus = session.close()
        if status != 0 or surplus:
            fail("at the end of the input: status %s, surplus output %r" % (status, surplus))
    except Died as death:
        fail("the session %s" % death)
        session.kill()

    # --trust: an accepted certificate gets a validity where the library has
    # path validation. The example is self-signed and its own anchor; its
    # variant with critical FALSE has a signature that no longer matches.
    if name in NO_EXAMPLE_ANCHOR:
        return
    session = Session(exe, "--trust", os.path.join(args.work, "cert.pem"))
    try:
        validity = []
        for input_name in ("cert", "cert-critical-false", "cert-rsa"):
            line = session.ask("cert", inputs[input_name])
            fault = reply_fault(line, True)
            if fault:
                fail("--trust, cert %s: malformed reply (%s): %r" % (input_name, fault, line))
            validity.append(line.decode("utf-8", "replace").split("\t")[2:3])
        if name == "pkijs" and validity != [["valid"], ["invalid"], ["invalid"]]:
            fail("--trust: validity %s, expected valid, invalid, invalid" % validity)
        session.close()
    except Died as death:
        fail("the session with --trust %s" % death)
        session.kill()


def sweep(name, exe, variants, work, failures):
    """Every variant through one session, its requests read from a file:
    the counts of verdicts, the deaths and the inputs per second. The
    replies come in the order of the requests, so the first request left
    without one is the input the adapter died or hung on; a new session goes
    on after it."""
    counts, deaths = {}, []
    start, done = time.monotonic(), 0
    requests = os.path.join(work, "requests-%s.bin" % name)
    while done < len(variants):
        with open(requests, "wb") as f:
            for _, data in variants[done:]:
                f.write(b"cert %d\n" % len(data) + data)
        with open(requests, "rb") as f:
            try:
                result = subprocess.run([exe], stdin=f, capture_output=True,
                                        timeout=REPLY_SECONDS + len(variants) // 10)
                output, status = result.stdout, result.returncode
            except subprocess.TimeoutExpired as timeout:
                output, status = timeout.stdout or b"", "a time-out"
        lines = output.split(b"\n")
        replies, rest = lines[:-1], lines[-1]
        for (path, _), line in zip(variants[done:], replies):
            fault = reply_fault(line, False)
            if fault:
                failures.append("%s: %s: malformed reply (%s): %r" % (name, path, fault, line))
                continue
            verdict = line.split(b"\t")[0].decode()
            counts[verdict] = counts.get(verdict, 0) + 1
        done += len(replies)
        if done < len(variants):
            deaths.append("%s: %s" % (os.path.basename(variants[done][0]),
                                      "status %s" % status if status != "a time-out" else status))
            done += 1
        elif status != 0 or rest or len(replies) > len(variants):
            failures.append("%s: after the variants: status %s, surplus output %r"
                            % (name, status, rest))
    seconds = time.monotonic() - start
    if deaths and name in SCRIPT_ADAPTERS:
        failures.append("%s: died or hung on %d variants: %s" % (name, len(deaths), "; ".join(deaths[:5])))
    return counts, deaths, len(variants) / seconds if seconds > 0 else 0.0


def main():
    parser = argparse.ArgumentParser()
    for option in ("--tagsmith", "--mutate", "--adapters", "--examples", "--work"):
        parser.add_argument(option, required=True)
    parser.add_argument("--only", help="only these adapters (names, comma-separated)")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    inputs = make_inputs(args)

    # The variants of the example and of its RSA form (node-forge rejects
    # every variant of the first for its key alone).
    variant_sets = []
    for name in ("cert", "cert-rsa"):
        variants_dir = os.path.join(args.work, "variants-" + name)
        if os.path.isdir(variants_dir):
            for entry in os.listdir(variants_dir):
                os.remove(os.path.join(variants_dir, entry))
        source = os.path.join(args.work, name + ".der")
        with open(source, "wb") as f:
            f.write(inputs[name])
        run([args.mutate, "-i", source, "-o", variants_dir])
        variants = []
        with open(os.path.join(variants_dir, "manifest.jsonl")) as manifest:
            for entry in manifest:
                path = os.path.join(variants_dir, json.loads(entry)["file"])
                with open(path, "rb") as f:
                    variants.append((path, f.read()))
        variant_sets.append((name, variants))

    only = set(args.only.split(",")) if args.only else None
    adapters = []
    for file in sorted(os.listdir(args.adapters)):
        name, exe = file[len("tagsmith-adapter-"):], os.path.join(args.adapters, file)
        if (file.startswith("tagsmith-adapter-") and os.access(exe, os.X_OK)
                and (not only or name in only)):
            adapters.append((name, exe))

    def test(name, exe):
        """The report lines of one adapter (None if it is not available),
        its failures appended to a list of its own."""
        failures = []
        about = subprocess.run([exe, "--about"], capture_output=True, timeout=REPLY_SECONDS)
        if about.returncode != 0:
            return ["%-13s not available: %s"
                    % (name, about.stderr.decode(errors="replace").strip()[:200])], None
        fields = about.stdout.decode(errors="replace").rstrip("\n").split("\t")
        if len(fields) != 3 or fields[0] != name or not all(fields) or about.stdout.count(b"\n") != 1:
            failures.append("%s: --about printed %r" % (name, about.stdout))
        check_adapter(name, exe, inputs, args, failures)
        lines = ["%-13s %s" % (name, fields[1] if len(fields) > 1 else "?")]
        for set_name, variants in variant_sets:
            counts, deaths, rate = sweep(name, exe, variants, args.work, failures)
            lines.append("  %4d variants of %-8s %s%s; %.0f inputs/s (read from a file)"
                         % (len(variants), set_name + ":",
                            ", ".join("%d %s" % (n, v) for v, n in sorted(counts.items())),
                            ", %d deaths (%s)" % (len(deaths), deaths[0]) if deaths else "", rate))
        return lines, failures

    # The adapters side by side: each is mostly a process to wait on.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda adapter: test(*adapter), adapters))
    failures, tested = [], 0
    for lines, adapter_failures in results:
        print("\n".join(lines))
        if adapter_failures is not None:
            tested += 1
            failures += adapter_failures
    for failure in failures:
        print("FAIL " + failure)
    if tested == 0:
        print("no adapter available")
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
