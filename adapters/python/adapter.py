#!/usr/bin/env python3
"""A parser adapter of tagsmith-verdicts over a Python ASN.1 or X.509 library.

    adapter.py --lib cryptography|asn1crypto|pyasn1 --about
    adapter.py --lib cryptography|asn1crypto|pyasn1 [--trust CA.pem]

With --about: one line NAME<TAB>VERSION<TAB>CALL, status 0; status 1 and no
line when the library does not import. Otherwise it serves requests on
standard input until its end: a line "KIND LENGTH", then LENGTH octets; each
gets one reply line "VERDICT<TAB>DETAIL" on standard output, flushed at once.
KIND is cert, crl, csr, key or any; VERDICT accept, reject or unsupported.
With --trust (cryptography's x509.verification only, where the installed
version has it) an accepted certificate is also validated against the
anchors of CA.pem, and the reply goes on with <TAB>valid or <TAB>invalid and
a detail.

Every request stands alone: the objects of one are dropped before the next.
A request line that cannot be read ends the adapter with status 2, as does
end of input within the octets.
"""

import os
import re
import sys
import warnings

KINDS = ("cert", "crl", "csr", "key")
DETAIL_MAX = 500  # octets of a detail, as the runner keeps them


def clean(text):
    """A detail: control characters made spaces, at most DETAIL_MAX octets
    of UTF-8 (never cutting a character)."""
    text = "".join(" " if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c
                   for c in str(text)[:DETAIL_MAX])
    data = text.strip().encode("utf-8", "replace")[:DETAIL_MAX]
    return data.decode("utf-8", "ignore")


def describe(error):
    """The library's exception as a detail: its class and message, without
    the addresses of objects (pyasn1 names some), so that a run's details
    are the same from run to run."""
    message = re.sub(r" at 0x[0-9a-fA-F]+", "", str(error))
    return "%s: %s" % (type(error).__name__, message) if message else type(error).__name__


class Reject(Exception):
    """A parse that failed, with the detail to reply."""


# -- cryptography ---------------------------------------------------------
# Its loaders read the outer structure at once and the rest (names,
# extensions, keys) when first asked: the adapter asks for everything, so
# that an error anywhere counts.


def cryptography_about():
    import cryptography
    from cryptography.hazmat.backends.openssl.backend import backend
    version = "cryptography %s (%s)" % (cryptography.__version__, backend.openssl_version_text())
    call = ("x509.load_der_x509_certificate, x509.load_der_x509_crl, x509.load_der_x509_csr, "
            "serialization.load_der_private_key / load_der_public_key")
    if cryptography_verification() is not None:
        call += "; x509.verification (PolicyBuilder, client verifier)"
    return version, call


def cryptography_verification():
    try:
        from cryptography.x509 import verification
    except ImportError:
        return None
    return verification


def touch_extensions(extensions):
    for extension in extensions:
        extension.oid, extension.critical, extension.value


def cryptography_cert(data):
    from cryptography import x509
    cert = x509.load_der_x509_certificate(data)
    cert.version, cert.serial_number, cert.signature_algorithm_oid
    cert.issuer.rfc4514_string(), cert.subject.rfc4514_string()
    validity(cert)
    touch_extensions(cert.extensions)
    cert.public_key()
    cert.signature, cert.tbs_certificate_bytes
    return cert, "certificate"


def validity(obj):
    # Versions from 42 on name them *_utc and warn on the old names.
    for name in ("not_valid_before_utc", "not_valid_after_utc"):
        getattr(obj, name if hasattr(obj, name) else name[:-4])


def cryptography_crl(data):
    from cryptography import x509
    crl = x509.load_der_x509_crl(data)
    crl.signature_algorithm_oid, crl.issuer.rfc4514_string()
    for name in ("last_update_utc", "next_update_utc"):
        getattr(crl, name if hasattr(crl, name) else name[:-4])
    touch_extensions(crl.extensions)
    for revoked in crl:
        revoked.serial_number
        getattr(revoked, "revocation_date_utc", None) or revoked.revocation_date
        touch_extensions(revoked.extensions)
    crl.signature, crl.tbs_certlist_bytes
    return crl, "CRL"


def cryptography_csr(data):
    from cryptography import x509
    csr = x509.load_der_x509_csr(data)
    csr.signature_algorithm_oid, csr.subject.rfc4514_string()
    touch_extensions(csr.extensions)
    if hasattr(csr, "attributes"):
        for attribute in csr.attributes:
            attribute.oid, attribute.value
    csr.public_key()
    csr.signature, csr.tbs_certrequest_bytes
    return csr, "certification request"


def cryptography_key(data):
    from cryptography.hazmat.primitives import serialization
    try:
        key = serialization.load_der_private_key(data, password=None)
        return key, "private key " + type(key).__name__.lstrip("_")
    except Exception as private_error:  # the reply names the private key's error
        try:
            key = serialization.load_der_public_key(data)
        except Exception:
            raise private_error
        return key, "public key " + type(key).__name__.lstrip("_")


class CryptographyTrust:
    """Path validation with x509.verification: a client verifier (no name to
    match) over the anchors of CA.pem, at the present time."""

    def __init__(self, path):
        from cryptography import x509
        verification = cryptography_verification()
        with open(path, "rb") as f:
            anchors = x509.load_pem_x509_certificates(f.read())
        self.verifier = (verification.PolicyBuilder()
                         .store(verification.Store(anchors))
                         .build_client_verifier())

    def check(self, cert):
        try:
            chain = self.verifier.verify(cert, [])
        except Exception as error:
            return "invalid", describe(error)
        return "valid", "a chain of %d" % len(chain)


# -- asn1crypto -----------------------------------------------------------
# load(strict=True) refuses octets after the value; .native parses every
# nested value, down to the extensions' contents.


def asn1crypto_about():
    import asn1crypto
    from asn1crypto import x509, crl, csr, keys  # noqa: F401 (the calls below need them)
    return ("asn1crypto %s" % asn1crypto.__version__,
            "x509.Certificate.load(strict=True).native, crl.CertificateList, "
            "csr.CertificationRequest, keys.PrivateKeyInfo / keys.PublicKeyInfo")


def asn1crypto_load(cls, data):
    value = cls.load(data, strict=True)
    value.native
    return value


def asn1crypto_cert(data):
    from asn1crypto import x509
    return asn1crypto_load(x509.Certificate, data), "certificate"


def asn1crypto_crl(data):
    from asn1crypto import crl
    return asn1crypto_load(crl.CertificateList, data), "CRL"


def asn1crypto_csr(data):
    from asn1crypto import csr
    return asn1crypto_load(csr.CertificationRequest, data), "certification request"


def asn1crypto_key(data):
    from asn1crypto import keys
    try:
        return asn1crypto_load(keys.PrivateKeyInfo, data), "private key"
    except Exception as private_error:
        try:
            return asn1crypto_load(keys.PublicKeyInfo, data), "public key"
        except Exception:
            raise private_error


# -- pyasn1 ---------------------------------------------------------------
# The DER decoder against the structures of pyasn1-modules; octets left
# after the value are a reject.


def pyasn1_about():
    import pyasn1
    import pyasn1_modules
    from pyasn1_modules import rfc2986, rfc5208, rfc5280  # noqa: F401
    return ("pyasn1 %s, pyasn1-modules %s" % (pyasn1.__version__, pyasn1_modules.__version__),
            "der_decoder.decode(asn1Spec=rfc5280.Certificate()) with nothing left, "
            "rfc5280.CertificateList, rfc2986.CertificationRequest, "
            "rfc5208.PrivateKeyInfo / rfc5280.SubjectPublicKeyInfo")


def pyasn1_decode(structure, data, name):
    from pyasn1.codec.der import decoder
    value, rest = decoder.decode(data, asn1Spec=structure)
    if rest:
        raise Reject("%d octets after the %s" % (len(rest), name))
    return value


def pyasn1_cert(data):
    from pyasn1_modules import rfc5280
    return pyasn1_decode(rfc5280.Certificate(), data, "Certificate"), "certificate"


def pyasn1_crl(data):
    from pyasn1_modules import rfc5280
    return pyasn1_decode(rfc5280.CertificateList(), data, "CertificateList"), "CRL"


def pyasn1_csr(data):
    from pyasn1_modules import rfc2986
    return (pyasn1_decode(rfc2986.CertificationRequest(), data, "CertificationRequest"),
            "certification request")


def pyasn1_key(data):
    from pyasn1_modules import rfc5208, rfc5280
    try:
        return pyasn1_decode(rfc5208.PrivateKeyInfo(), data, "PrivateKeyInfo"), "private key"
    except Exception as private_error:
        try:
            return (pyasn1_decode(rfc5280.SubjectPublicKeyInfo(), data, "SubjectPublicKeyInfo"),
                    "public key")
        except Exception:
            raise private_error


LIBRARIES = {
    "cryptography": (cryptography_about, {"cert": cryptography_cert, "crl": cryptography_crl,
                                          "csr": cryptography_csr, "key": cryptography_key}),
    "asn1crypto": (asn1crypto_about, {"cert": asn1crypto_cert, "crl": asn1crypto_crl,
                                      "csr": asn1crypto_csr, "key": asn1crypto_key}),
    "pyasn1": (pyasn1_about, {"cert": pyasn1_cert, "crl": pyasn1_crl, "csr": pyasn1_csr,
                              "key": pyasn1_key}),
}


def parse(calls, kind, data):
    """(verdict, detail, parsed certificate or None) for one request."""
    if kind == "any":
        first_error = None
        for each in KINDS:
            verdict, detail, cert = parse(calls, each, data)
            if verdict == "accept":
                return verdict, detail, cert
            if first_error is None and verdict == "reject":
                first_error = detail
        return "reject", first_error or "", None
    call = calls.get(kind)
    if call is None:
        return "unsupported", "no call for " + kind, None
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            value, what = call(data)
        except Reject as error:
            return "reject", str(error), None
        except Exception as error:  # whatever the library raises is its verdict
            return "reject", describe(error), None
    notes = [what] + ["%s: %s" % (w.category.__name__, w.message) for w in caught]
    return "accept", "; ".join(notes), value if kind == "cert" else None


def read_exactly(stream, length):
    parts = []
    while length > 0:
        part = stream.read(min(length, 1 << 20))
        if not part:
            return None
        parts.append(part)
        length -= len(part)
    return b"".join(parts)


def serve(calls, trust, requests, replies):
    while True:
        line = requests.readline(64)
        if not line:
            return 0
        fields = line.rstrip(b"\n").split(b" ")
        if (not line.endswith(b"\n") or len(fields) != 2 or not fields[1].isdigit()
                or len(fields[1]) > 18):
            sys.stderr.write("adapter: a request line must be 'KIND LENGTH': %r\n" % line)
            return 2
        kind = fields[0].decode("ascii", "replace")
        data = read_exactly(requests, int(fields[1]))
        if data is None:
            sys.stderr.write("adapter: the input ended within a request's octets\n")
            return 2
        if kind in KINDS or kind == "any":
            verdict, detail, cert = parse(calls, kind, data)
        else:
            verdict, detail, cert = "unsupported", "unknown kind " + kind, None
        reply = [verdict, clean(detail)]
        if trust is not None and cert is not None:
            validity_verdict, validity_detail = trust.check(cert)
            reply += [validity_verdict, clean(validity_detail)]
        del cert
        replies.write(("\t".join(reply) + "\n").encode("utf-8"))
        replies.flush()


def main(argv):
    lib, trust_path, about = None, None, False
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--lib" and args:
            lib = args.pop(0)
        elif arg == "--trust" and args:
            trust_path = args.pop(0)
        elif arg == "--about":
            about = True
        else:
            sys.stderr.write("usage: adapter.py --lib cryptography|asn1crypto|pyasn1 "
                             "[--about | --trust CA.pem]\n")
            return 2
    if lib not in LIBRARIES:
        sys.stderr.write("adapter: --lib is one of %s\n" % ", ".join(LIBRARIES))
        return 2
    about_call, calls = LIBRARIES[lib]
    try:
        version, call = about_call()
    except Exception as error:
        sys.stderr.write("adapter: %s is not usable: %s\n" % (lib, describe(error)))
        return 1

    # Replies go to a copy of standard output; what the libraries print
    # goes to standard error, so that nothing else is ever on the pipe.
    replies = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    if about:
        replies.write(("%s\t%s\t%s\n" % (lib, clean(version), clean(call))).encode("utf-8"))
        replies.flush()
        return 0
    trust = None
    if trust_path is not None and lib == "cryptography" and cryptography_verification():
        try:
            trust = CryptographyTrust(trust_path)
        except Exception as error:
            sys.stderr.write("adapter: cannot use %s as trust anchors: %s\n"
                             % (trust_path, describe(error)))
            return 2
    try:
        return serve(calls, trust, sys.stdin.buffer, replies)
    except BrokenPipeError:
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
