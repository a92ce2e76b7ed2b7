#!/usr/bin/env python3
"""Runs every native parser adapter given through the adapter protocol.

  native_adapters_test.py --tagsmith T --mutate M --examples DIR --fixtures DIR
                   --protocol-adapter P ADAPTER...

First the shared side (protocol.cc), through P, an adapter without a library
that echoes its input: the fields of a reply sanitized and cut, KIND any
and unsupported kinds, --about, what a library prints kept off the replies,
and a malformed request ending the adapter.

The inputs are compiled at test time with the built tagsmith: the example
certificate, request and key (examples/), and testdata/: a CRL, a CA
certificate valid until 2049 (the anchor for --trust) and a certificate it
issued. For every adapter: --about; each kind accepted; the certificate cut
short and garbage rejected, with the adapter still answering the same
afterwards; KIND any naming the kind that parsed; one reply line of the
protocol's form for every request; --trust giving valid and invalid where
the library validates paths, nothing more where it does not. Then the known
answers of particular libraries, on variants made with tagsmith-mutate.
"""
import argparse
import json
import os
import select
import subprocess
import sys
import tempfile

TIMEOUT = 20  # seconds for one reply

# The adapters whose library validates a path with --trust.
VALIDATING = {"openssl", "gnutls", "mbedtls", "wolfssl", "botan"}

# What a library answers differently from the rest, checked where the
# adapter is built: (adapter, input, verdict, text in the detail).
KNOWN_ANSWERS = [
    # d2i_X509 reads BER: a length in more octets than it needs and an
    # indefinite length are both accepted.
    ("openssl", "cert-long-length", "accept", ""),
    ("openssl", "cert-indefinite", "accept", ""),
    # Mbed TLS reads definite lengths only.
    ("mbedtls", "cert-long-length", "accept", ""),
    ("mbedtls", "cert-indefinite", "reject", "-0x2180"),
    # NSS's DER decoder holds to the minimal length.
    ("nss", "cert-long-length", "reject", "SEC_ERROR_BAD_DER"),
    # libtasn1's strict DER refuses an indefinite length (without the flag
    # it is accepted) but not a length in more octets than it needs.
    ("libtasn1", "cert-indefinite", "reject", "DER_ERROR"),
    ("libtasn1", "cert-long-length", "accept", ""),
    # Botan 2 takes no time after the year 3100: the example certificate's
    # notAfter of 99991231235959Z (RFC 5280 4.1.2.5) is refused.
    ("botan", "cert", "reject", "99991231235959Z"),
]

failures = []


def check(condition, adapter, what):
    if not condition:
        failures.append(f"{adapter}: {what}")
    return condition


class Adapter:
    """One adapter process; request() sends one input and reads the reply."""

    def __init__(self, path, *arguments):
        self.path = path
        self.process = subprocess.Popen([path, *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE)

    def request(self, kind, data):
        self.process.stdin.write(b"%s %d\n" % (kind.encode(), len(data)) + data)
        self.process.stdin.flush()
        out = self.process.stdout
        ready, _, _ = select.select([out], [], [], TIMEOUT)
        if not ready:
            raise RuntimeError(f"no reply within {TIMEOUT} s to {kind} of {len(data)} octets")
        line = out.readline()
        if not line.endswith(b"\n"):
            raise RuntimeError(f"the adapter ended (exit {self.process.wait()}) on {kind}")
        fields = line[:-1].decode("utf-8").split("\t")
        return fields

    def close(self):
        self.process.stdin.close()
        rest = self.process.stdout.read()
        code = self.process.wait(TIMEOUT)
        return code, rest


def well_formed(fields, trusted_cert=False):
    """A reply: VERDICT TAB DETAIL, with valid|invalid TAB DETAIL after."""
    if len(fields) not in (2, 4) or fields[0] not in ("accept", "reject", "unsupported"):
        return False
    if len(fields) == 4 and (fields[0] != "accept" or fields[2] not in ("valid", "invalid")):
        return False
    if any(len(f.encode()) > 500 or any(ord(c) < 0x20 or ord(c) == 0x7f for c in f) for f in fields):
        return False
    return trusted_cert or len(fields) == 2


def adapter_name(path):
    return os.path.basename(path).removeprefix("tagsmith-adapter-")


def test_adapter(path, inputs, anchor):
    name = adapter_name(path)

    about = subprocess.run([path, "--about"], capture_output=True, timeout=TIMEOUT)
    fields = about.stdout.decode().split("\t")
    check(about.returncode == 0 and about.stdout.endswith(b"\n") and about.stdout.count(b"\n") == 1
          and len(fields) == 3 and fields[0] == name and fields[1] and fields[2].strip(),
          name, f"--about printed {about.stdout!r} with exit {about.returncode}")

    expected_cert = "accept"
    for adapter, input_name, verdict, _ in KNOWN_ANSWERS:
        if adapter == name and input_name == "cert":
            expected_cert = verdict

    a = Adapter(path)
    try:
        replies = []

        def ask(kind, data):
            fields = a.request(kind, data)
            check(well_formed(fields), name, f"{kind}: a malformed reply {fields!r}")
            replies.append(fields)
            return fields

        first = ask("cert", inputs["cert"])
        check(first[0] == expected_cert, name, f"the example certificate: {first!r}")
        for kind in ("cert", "crl", "csr", "key"):
            data = inputs["leaf" if kind == "cert" else kind]
            reply = ask(kind, data)
            check(reply[0] == "accept", name, f"{kind} not accepted: {reply!r}")
            reply = ask("any", data)
            check(reply[0] == "accept" and reply[1].split(":")[0] == kind, name,
                  f"any of a {kind}: {reply!r}")
        for kind, data, what in [
            ("cert", inputs["cert"][:-10], "the certificate cut short by 10 octets"),
            ("cert", b"\xff\xff\xff", "ff ff ff as a certificate"),
            ("crl", b"\xff\xff\xff", "ff ff ff as a CRL"),
            ("csr", b"\x30\x80", "30 80 as a request"),
            ("key", b"", "no octets as a key"),
            ("key", inputs["cert"], "a certificate as a key"),
            ("crl", inputs["csr"], "a request as a CRL"),
            ("any", b"\xff\xff\xff", "ff ff ff as any"),
            ("any", b"\x30\x03\x02\x01\x00", "SEQUENCE { INTEGER 0 } as any"),
        ]:
            reply = ask(kind, data)
            check(reply[0] == "reject", name, f"{what}: {reply!r}")
        # Still there, and answering as before the garbage.
        again = ask("cert", inputs["cert"])
        check(again == first, name, f"the example certificate again: {again!r}, first {first!r}")
        reply = ask("cert", inputs["leaf"])
        check(reply[0] == "accept", name, f"a certificate after the garbage: {reply!r}")
        reply = ask("bogus", b"\x00")
        check(reply[0] == "unsupported", name, f"an unknown kind: {reply!r}")
        code, rest = a.close()
        check(code == 0 and rest == b"", name, f"at end of input: exit {code}, then {rest!r}")
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        check(False, name, str(e))
        a.process.kill()
        a.process.wait()
        return

    # With the anchor: the certificate it issued is valid, the example
    # certificate (another issuer) is not.
    a = Adapter(path, "--trust", anchor)
    try:
        validating = name in VALIDATING
        leaf = a.request("cert", inputs["leaf"])
        check(well_formed(leaf, trusted_cert=True), name, f"--trust: a malformed reply {leaf!r}")
        if validating:
            check(leaf[0] == "accept" and leaf[2:3] == ["valid"], name, f"--trust, issued: {leaf!r}")
        else:
            check(leaf == ["accept", leaf[1]], name, f"--trust without validation: {leaf!r}")
        other = a.request("cert", inputs["cert"])
        if validating and other[0] == "accept":
            check(other[2:3] == ["invalid"] and other[3], name, f"--trust, other issuer: {other!r}")
        short = a.request("cert", inputs["cert"][:-10])
        check(short[0] == "reject" and len(short) == 2, name, f"--trust, cut short: {short!r}")
        csr = a.request("csr", inputs["csr"])
        check(csr[0] == "accept" and len(csr) == 2, name, f"--trust, a request: {csr!r}")
        code, _ = a.close()
        check(code == 0, name, f"--trust: exit {code}")
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        check(False, name, f"--trust: {e}")
        a.process.kill()
        a.process.wait()


def test_known_answers(paths, inputs):
    by_name = {adapter_name(p): p for p in paths}
    for name, input_name, verdict, text in KNOWN_ANSWERS:
        if name not in by_name:
            continue
        a = Adapter(by_name[name])
        try:
            reply = a.request("cert", inputs[input_name])
            check(reply[0] == verdict and text in reply[1], name,
                  f"known answer on {input_name}: {reply!r}, expected {verdict} with {text!r}")
            a.close()
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as e:
            check(False, name, f"known answer on {input_name}: {e}")
            a.process.kill()
            a.process.wait()


def run(path, arguments, stdin):
    return subprocess.run([path, *arguments], input=stdin, capture_output=True, timeout=TIMEOUT)


def test_protocol(path):
    name = "protocol"

    def replies_to(requests, *arguments):
        data = b"".join(b"%s %d\n" % (k.encode(), len(d)) + d for k, d in requests)
        done = run(path, arguments, data)
        lines = done.stdout.split(b"\n")
        check(done.returncode == 0 and lines[-1] == b"" and len(lines) == len(requests) + 1, name,
              f"{len(requests)} requests: exit {done.returncode}, stdout {done.stdout!r}")
        return [line.decode("utf-8").split("\t") for line in lines[:-1]]

    euro = "\u20ac".encode()
    cases = [  # (kind, octets, expected reply)
        ("cert", b"a\tb\rc\nd\x7fe\xc2\x85f\x00g", ["reject", "a b c d e f"]),
        ("cert", b"x\xffy\xc3(z \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", ["reject", "x?y?(z ?? ??? ????"]),
        ("cert", b"accept" + euro * 200, ["accept", "\u20ac" * 166]),
        ("cert", b"a" * 499 + euro, ["reject", "a" * 499]),
        ("cert", b"", ["reject", ""]),
        ("crl", b"\x30\x00", ["reject", "not a CRL"]),
        ("csr", b"\x30\x00", ["unsupported", ""]),
        ("key", b"\x30\x00", ["accept", "key of 2 octets"]),
        ("any", b"zzz", ["accept", "key: key of 3 octets"]),
        ("any", b"acceptXY", ["accept", "cert: XY"]),
        ("x509", b"\x30\x00", ["unsupported", "unknown kind x509"]),
    ]
    replies = replies_to([(k, d) for k, d, _ in cases])
    for (kind, data, expected), reply in zip(cases, replies):
        check(reply == expected, name, f"{kind} {data[:20]!r}: {reply!r}, expected {expected!r}")
    replies = replies_to([("cert", b"accept"), ("cert", b"no"), ("key", b"k"), ("any", b"accept")],
                         "--trust", "anchors.pem")
    check(replies == [["accept", "", "valid", "by the anchors"], ["reject", "no"],
                      ["accept", "key of 1 octets"], ["accept", "cert"]], name, f"--trust: {replies!r}")

    about = run(path, ["--about"], b"")
    check(about.returncode == 0 and about.stdout == b"echo\t1.0 of today\tnone\n", name,
          f"--about: {about.stdout!r}, exit {about.returncode}")
    for arguments, stdin, code, what in [
        (["--trust", "unusable"], b"cert 0\n", 1, "a library that is not usable"),
        (["--bogus"], b"", 2, "an unknown option"),
        ([], b"cert\n", 2, "a request without LENGTH"),
        ([], b"cert -1\n", 2, "a negative LENGTH"),
        ([], b"cert 99999999999999999999999\n", 2, "a LENGTH too large"),
        ([], b"cert 5\nabc", 2, "end of input inside the octets"),
        ([], b"cert 0", 2, "end of input inside the request line"),
        ([], b"", 0, "no request"),
    ]:
        done = run(path, arguments, stdin)
        check(done.returncode == code and done.stdout == b"", name,
              f"{what}: exit {done.returncode}, stdout {done.stdout!r}")


def compile_inputs(args, work):
    def tagsmith(source, *options):
        return subprocess.run([args.tagsmith, "-i", source, *options], check=True,
                              capture_output=True).stdout

    inputs = {
        "cert": tagsmith(os.path.join(args.examples, "certificate.txt")),
        "csr": tagsmith(os.path.join(args.examples, "certificate-request.txt")),
        "key": tagsmith(os.path.join(args.examples, "private-key.txt")),
        "crl": tagsmith(os.path.join(args.fixtures, "crl.txt")),
        "leaf": tagsmith(os.path.join(args.fixtures, "leaf.txt")),
    }
    anchor = os.path.join(work, "ca.pem")
    with open(anchor, "wb") as f:
        f.write(tagsmith(os.path.join(args.fixtures, "ca.txt"), "-pem", "CERTIFICATE"))

    # The outer SEQUENCE of the example certificate with its length in one
    # octet more than it needs, and with an indefinite length.
    cert = os.path.join(work, "cert.der")
    with open(cert, "wb") as f:
        f.write(inputs["cert"])
    variants = os.path.join(work, "variants")
    subprocess.run([args.mutate, "-i", cert, "-o", variants, "-rule", "length-minimal,definite-length"],
                   check=True, capture_output=True)
    with open(os.path.join(variants, "manifest.jsonl")) as f:
        for line in f:
            entry = json.loads(line)
            if entry["path"] == [0]:
                with open(os.path.join(variants, entry["file"]), "rb") as v:
                    key = {"length-minimal": "cert-long-length", "definite-length": "cert-indefinite"}
                    inputs[key[entry["rule"]]] = v.read()
    assert "cert-long-length" in inputs and "cert-indefinite" in inputs, "variants not made"
    assert inputs["cert-long-length"][:2] != inputs["cert"][:2] and inputs["cert-indefinite"][1] == 0x80
    return inputs, anchor


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tagsmith", required=True)
    parser.add_argument("--mutate", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--protocol-adapter", required=True)
    parser.add_argument("adapters", nargs="*")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        test_protocol(args.protocol_adapter)
        inputs, anchor = compile_inputs(args, work)
        for path in args.adapters:
            test_adapter(path, inputs, anchor)
        test_known_answers(args.adapters, inputs)
    for f in failures:
        print("FAILED:", f)
    print(f"{len(args.adapters)} adapters: {', '.join(adapter_name(p) for p in args.adapters)}; "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
