#!/usr/bin/env python3
"""How many of the object identifiers in a corpus of real files have a name.

The corpus is what this machine has of:
  - the system's trust store (Debian's ca-certificates);
  - files openssl makes here, in a scratch directory: keys of every type,
    certificates with extensions, requests, CRLs, CMS and PKCS #7, PKCS #12,
    OCSP requests and responses, time-stamp queries and replies;
  - the DER and PEM files of python3-cryptography-vectors.

Every file is read as PEM blocks or as octets, every element is walked
(into OCTET STRING and BIT STRING contents that are whole elements too), and
each distinct OBJECT IDENTIFIER is collected. Each is then shown to
`openssl asn1parse` and `dumpasn1` (when installed), which say whether they
know a name for it; those are the identifiers that need one. The names
tagsmith gives are read from data/oids.txt.

Exit status: 0 when every identifier named by a tool is named by the table
too, apart from the ones listed in kNoFreeName below; 1 otherwise; 77 when
neither tool nor any part of the corpus is present.

    tools/oid_coverage.py [--table data/oids.txt] [--list] [--keep DIR]
"""

import argparse
import base64
import binascii
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CA_CERTIFICATES = "/usr/share/ca-certificates/mozilla"
TRUST_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
VECTORS = "/usr/lib/python3/dist-packages/cryptography_vectors"
VECTOR_SUFFIXES = (".der", ".pem", ".crt", ".cer", ".crl", ".csr", ".key", ".pub",
                   ".p12", ".pfx", ".p7b", ".p7s", ".p7m", ".p8")

# Identifiers a tool names but no freely licensed source does, so the table
# leaves them out: dotted form -> why.
kNoFreeName = {
}


# --- Reading BER -------------------------------------------------------------

def read_header(data, pos, end):
    """(tag class, constructed, tag number, contents start, length or None)."""
    if pos >= end:
        return None
    first = data[pos]
    pos += 1
    number = first & 0x1F
    if number == 0x1F:
        number = 0
        while True:
            if pos >= end:
                return None
            b = data[pos]
            pos += 1
            number = (number << 7) | (b & 0x7F)
            if not b & 0x80:
                break
    if pos >= end:
        return None
    b = data[pos]
    pos += 1
    if b < 0x80:
        length = b
    elif b == 0x80:
        if not first & 0x20:
            return None
        length = None
    else:
        n = b & 0x7F
        if n > 8 or pos + n > end:
            return None
        length = int.from_bytes(data[pos:pos + n], "big")
        pos += n
    if length is not None and pos + length > end:
        return None
    return first >> 6, bool(first & 0x20), number, pos, length


def element_end(data, pos, end):
    """The end of the element at pos, or None when it is not one. No recursion."""
    stack = []  # ends of definite lengths, or None for an indefinite one
    while True:
        h = read_header(data, pos, stack[-1] if stack and stack[-1] is not None else end)
        if h is None:
            return None
        cls, cons, num, start, length = h
        if length is None:
            stack.append(None)
            pos = start
        elif cons and length:
            stack.append(start + length)
            pos = start
        else:
            if cls == 0 and num == 0 and not cons and length == 0 and stack and stack[-1] is None:
                stack.pop()  # end-of-contents closes an indefinite length
            pos = start + length
        while stack and stack[-1] is not None and pos == stack[-1]:
            stack.pop()
        if not stack:
            return pos


def whole_elements(data):
    """True when data is one or more complete elements, end to end."""
    pos = 0
    if not data:
        return False
    while pos < len(data):
        e = element_end(data, pos, len(data))
        if e is None:
            return False
        pos = e
    return True


def dotted(contents):
    arcs = []
    value = 0
    for b in contents:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    if not arcs or contents[-1] & 0x80:
        return None
    first = arcs[0]
    head = [0, first] if first < 40 else [1, first - 40] if first < 80 else [2, first - 80]
    return ".".join(str(a) for a in head + arcs[1:])


def collect_oids(data, found, origin):
    """Adds every OBJECT IDENTIFIER in the elements of data to found."""
    todo = [(0, len(data))]
    while todo:
        pos, end = todo.pop()
        while pos < end:
            h = read_header(data, pos, end)
            if h is None:
                break
            cls, cons, num, start, length = h
            if length is None:
                inner_end = element_end(data, pos, end)
                if inner_end is None:
                    break
                todo.append((start, inner_end))
                pos = inner_end
                continue
            stop = start + length
            if cons:
                todo.append((start, stop))
            elif cls == 0 and num == 6:
                d = dotted(data[start:stop])
                if d:
                    found.setdefault(d, origin)
            elif cls == 0 and num in (3, 4):
                # Encapsulated: an OCTET STRING, or a BIT STRING with no unused
                # bits, whose contents are whole elements.
                inner = data[start + 1:stop] if num == 3 else data[start:stop]
                unused_bits = data[start] if num == 3 and length else 0
                if (not unused_bits and len(inner) >= 2 and inner[0] in (0x30, 0x31, 0x06, 0xA0)
                        and whole_elements(inner)):
                    collect_oids(inner, found, origin)
            pos = stop


PEM_BLOCK = re.compile(rb"-----BEGIN ([^-\r\n]*)-----(.*?)-----END \1-----", re.S)


def blobs_of(raw):
    """The octet blobs of a file: its PEM blocks, else the whole file."""
    blocks = []
    for m in PEM_BLOCK.finditer(raw):
        body = b"".join(line for line in m.group(2).splitlines() if b":" not in line)
        try:
            blocks.append(base64.b64decode(b"".join(body.split()), validate=True))
        except (binascii.Error, ValueError):
            pass
    if blocks:
        return blocks
    return [raw] if whole_elements(raw) else []


# --- The corpus --------------------------------------------------------------

def run(cmd, cwd, stdin=None, verbose=False):
    r = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if r.returncode and verbose:
        print("failed: " + " ".join(cmd) + "\n  " + r.stderr.decode(errors="replace").strip()[:300])
    return r.returncode == 0


OPENSSL_CNF = """\
[req]
distinguished_name = dn
attributes = reqattrs
prompt = no
[dn]
C = DE
ST = Berlin
L = Berlin
O = Example
OU = Test
CN = example.test
emailAddress = ca@example.test
serialNumber = 42
[ca]
basicConstraints = critical, CA:true, pathlen:1
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always, issuer
nameConstraints = permitted;DNS:example.test, excluded;IP:10.0.0.0/255.0.0.0
policyConstraints = requireExplicitPolicy:1
inhibitAnyPolicy = 2
certificatePolicies = 2.5.29.32.0, 2.23.140.1.2.1
[leaf]
basicConstraints = CA:false
keyUsage = digitalSignature, keyEncipherment, keyAgreement
extendedKeyUsage = serverAuth, clientAuth, codeSigning, emailProtection, timeStamping, OCSPSigning, msCodeInd, msSGC, nsSGC
subjectAltName = DNS:a.example.test, IP:192.0.2.1, email:a@example.test, URI:https://example.test/, otherName:1.3.6.1.5.5.7.8.9;UTF8:a@example.test
issuerAltName = issuer:copy
authorityInfoAccess = OCSP;URI:http://ocsp.example.test/, caIssuers;URI:http://ca.example.test/ca.crt
crlDistributionPoints = URI:http://ca.example.test/ca.crl
certificatePolicies = @policy
tlsfeature = status_request
nsCertType = server, client, email
nsComment = "made for a test"
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
1.3.6.1.4.1.11129.2.4.3 = critical, ASN1:NULL
[policy]
policyIdentifier = 1.3.6.1.4.1.99999.1
CPS.1 = "https://example.test/cps"
userNotice.1 = @notice
[notice]
explicitText = "notice"
organization = "Example"
noticeNumbers = 1, 2
[tsa]
default_tsa = tsa_section
[tsa_section]
serial = tsaserial
signer_cert = tsa.crt
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.2
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
[tsacert]
basicConstraints = CA:false
extendedKeyUsage = critical, timeStamping
[reqattrs]
challengePassword = secret
unstructuredName = example
"""

CA_CNF = """\
[ca]
default_ca = myca
[myca]
dir = .
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 30
crl_extensions = crlext
[crlext]
authorityKeyIdentifier = keyid:always
issuerAltName = issuer:copy
"""

LEGACY = ["-provider", "legacy", "-provider", "default"]

KEYS = [
    ("rsa", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024"]),
    ("rsapss", ["-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:1024",
                "-pkeyopt", "rsa_pss_keygen_md:sha256"]),
    ("ec256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
    ("ec384", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"]),
    ("ec521", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"]),
    ("ec224", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-224"]),
    ("k256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:secp256k1"]),
    ("bp256", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP256r1"]),
    ("bp384t", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:brainpoolP384t1"]),
    ("sm2", ["-algorithm", "SM2"]),
    ("ed25519", ["-algorithm", "ED25519"]),
    ("ed448", ["-algorithm", "ED448"]),
    ("x25519", ["-algorithm", "X25519"]),
    ("x448", ["-algorithm", "X448"]),
    ("dh", ["-algorithm", "DH", "-pkeyopt", "group:ffdhe2048"]),
    ("dhx", ["-algorithm", "DHX", "-pkeyopt", "dh_rfc5114:2"]),
    ("dsa", ["-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024"]),
]


def make_openssl_corpus(d, verbose):
    """Writes the files openssl makes into d; skips any step that fails."""
    def o(*args, stdin=None):
        return run(["openssl", *args], d, stdin, verbose)

    with open(os.path.join(d, "o.cnf"), "w") as f:
        f.write(OPENSSL_CNF)
    cnf = ["-config", "o.cnf"]
    for name, opts in KEYS:
        if name == "dsa":
            o("genpkey", "-genparam", *opts, "-out", "dsa.param")
            o("genpkey", "-paramfile", "dsa.param", "-out", "dsa.key")
        else:
            o("genpkey", *opts, "-out", name + ".key")
        o("pkey", "-in", name + ".key", "-pubout", "-out", name + ".pub")
        if name.startswith(("rsa", "ec", "k256", "bp", "dsa")) and name != "rsapss":
            o("pkey", "-in", name + ".key", "-traditional", "-out", name + ".trad.key")
    o("genpkey", "-genparam", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
      "-pkeyopt", "ec_param_enc:explicit", "-out", "ecexplicit.param")
    o("ecparam", "-name", "sect233k1", "-genkey", "-out", "sect233k1.key")
    o("ecparam", "-name", "c2pnb163v1", "-param_enc", "explicit", "-out", "c2pnb163v1.param")
    # Encrypted private keys: PBES2 with several ciphers and PRFs, scrypt, PBES1.
    for i, opts in enumerate([["-v2", "aes-256-cbc"], ["-v2", "aes-128-cbc", "-v2prf", "hmacWithSHA512"],
                              ["-v2", "des-ede3-cbc", "-v2prf", "hmacWithSHA1"], ["-v2", "camellia-128-cbc"],
                              ["-v2", "aria-256-cbc"], ["-v2", "aes-192-cbc", "-scrypt"],
                              ["-v1", "PBE-SHA1-3DES"], ["-v1", "PBE-SHA1-RC4-128", *LEGACY],
                              ["-v1", "PBE-MD5-DES", *LEGACY], ["-v1", "PBE-SHA1-RC2-40", *LEGACY],
                              ["-v2", "sm4-cbc"], ["-v2", "aes-256-ofb"]]):
        o("pkcs8", "-topk8", "-in", "ec256.key", *opts, "-passout", "pass:x", "-out", "enc%d.p8" % i)
    # A CA, leaves for each key type, requests.
    o("req", *cnf, "-new", "-x509", "-key", "rsa.key", "-sha256", "-days", "30",
      "-extensions", "ca", "-out", "ca.crt")
    for name, _ in KEYS + [("dsa", None)]:
        if name in ("x25519", "x448", "dh", "dhx"):
            o("x509", "-new", "-force_pubkey", name + ".pub", "-subj", "/CN=" + name,
              "-CA", "ca.crt", "-CAkey", "rsa.key", "-extfile", "o.cnf", "-extensions", "leaf",
              "-out", name + ".crt")
            continue
        o("req", *cnf, "-new", "-key", name + ".key", "-addext",
          "subjectAltName=DNS:" + name + ".example.test", "-out", name + ".csr")
        o("x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "rsa.key",
          "-extfile", "o.cnf", "-extensions", "leaf", "-days", "30", "-out", name + ".crt")
        o("req", *cnf, "-new", "-x509", "-key", name + ".key", "-days", "30", "-out", name + ".self.crt")
    for md in ("md5", "sha512-224", "sha3-384"):
        o("req", *cnf, "-new", "-x509", "-key", "rsa.key", "-" + md, "-out", "rsa-%s.crt" % md)
    for md in ("sha1", "sha224", "sha384", "sha512", "sha3-256"):
        o("req", *cnf, "-new", "-x509", "-key", "rsa.key", "-" + md, "-out", "rsa-%s.crt" % md)
        o("req", *cnf, "-new", "-x509", "-key", "ec256.key", "-" + md, "-out", "ec-%s.crt" % md)
        o("req", *cnf, "-new", "-x509", "-key", "dsa.key", "-" + md, "-out", "dsa-%s.crt" % md)
    o("req", *cnf, "-new", "-x509", "-key", "rsa.key", "-sigopt", "rsa_padding_mode:pss",
      "-sha384", "-out", "rsa-pss-sig.crt")
    o("req", *cnf, "-new", "-x509", "-key", "sm2.key", "-sm3", "-sigopt", "distid:1234567812345678",
      "-out", "sm2-sm3.crt")
    # A CRL with revocation reasons.
    with open(os.path.join(d, "index.txt"), "w") as f:
        f.write("R\t300101000000Z\t260101000000Z,keyCompromise\t01\tunknown\t/CN=one\n"
                "R\t300101000000Z\t260101000000Z,certificateHold\t02\tunknown\t/CN=two\n"
                "R\t300101000000Z\t260101000000Z,superseded\t03\tunknown\t/CN=three\n"
                "V\t300101000000Z\t\t04\tunknown\t/CN=four\n")
    with open(os.path.join(d, "crlnumber"), "w") as f:
        f.write("01\n")
    with open(os.path.join(d, "ca.cnf"), "w") as f:
        f.write(CA_CNF)
    o("ca", "-config", "ca.cnf", "-gencrl", "-keyfile", "rsa.key", "-cert", "ca.crt", "-out", "ca.crl")
    o("crl2pkcs7", "-in", "ca.crl", "-certfile", "ca.crt", "-out", "ca.p7b")
    # CMS and S/MIME.
    with open(os.path.join(d, "msg.txt"), "w") as f:
        f.write("hello\n")
    m = ["-in", "msg.txt", "-outform", "DER", "-binary"]
    o("cms", "-sign", *m, "-signer", "rsa.crt", "-inkey", "rsa.key", "-out", "signed.cms")
    o("cms", "-sign", *m, "-signer", "ec256.crt", "-inkey", "ec256.key", "-nodetach", "-cades",
      "-out", "signed-cades.cms")
    o("cms", "-sign", *m, "-signer", "rsapss.crt", "-inkey", "rsapss.key", "-keyopt",
      "rsa_padding_mode:pss", "-receipt_request_all",
      "-receipt_request_to", "a@example.test", "-out", "signed-pss.cms")
    o("smime", "-sign", "-in", "msg.txt", "-signer", "dsa.crt", "-inkey", "dsa.key", "-outform", "DER",
      "-out", "signed-dsa.p7")
    for cipher in ("aes-128-cbc", "aes-256-gcm", "des-ede3-cbc", "camellia-256-cbc", "aria-128-cbc",
                   "seed-cbc", "des-cbc", "rc2-cbc"):
        o("cms", "-encrypt", *LEGACY, *m, "-" + cipher, "-out", "env-%s.cms" % cipher, "rsa.crt")
    o("cms", "-encrypt", *m, "-aes-128-cbc", "-out", "env-ec.cms", "ec256.crt")
    o("cms", "-encrypt", *m, "-aes-256-cbc", "-wrap", "aes256-wrap", "-recip", "ec384.crt",
      "-keyopt", "ecdh_kdf_md:sha384", "-keyopt", "ecdh_cofactor_mode:1", "-out", "env-ec384.cms")
    o("cms", "-encrypt", *m, "-aes-256-cbc", "-recip", "dhx.crt", "-out", "env-dhx.cms")
    o("cms", "-encrypt", *m, "-aes-256-cbc", "-recip", "rsa.crt", "-keyopt", "rsa_padding_mode:oaep",
      "-keyopt", "rsa_oaep_md:sha256", "-out", "env-oaep.cms")
    o("cms", "-encrypt", *m, "-aes-128-cbc", "-secretkey", "000102030405060708090A0B0C0D0E0F",
      "-secretkeyid", "01", "-out", "env-kek.cms")
    o("cms", "-encrypt", *m, "-aes-128-cbc", "-pwri_password", "secret", "-out", "env-pwri.cms")
    o("cms", "-EncryptedData_encrypt", *m, "-aes-128-cbc", "-secretkey",
      "000102030405060708090A0B0C0D0E0F", "-out", "encrypted.cms")
    o("cms", "-digest_create", *m, "-md", "sha512", "-out", "digest.cms")
    o("cms", "-data_create", *m, "-out", "data.cms")
    o("smime", "-encrypt", "-in", "msg.txt", "-outform", "DER", "-des3", "-out", "env.p7", "rsa.crt")
    # PKCS #12, with its default and its older algorithms.
    p12 = ["pkcs12", "-export", "-inkey", "rsa.key", "-in", "rsa.crt", "-certfile", "ca.crt",
           "-passout", "pass:x", "-name", "friendly", "-CSP", "Microsoft Base"]
    o(*p12, "-out", "default.p12")
    o(*p12, "-legacy", "-out", "legacy.p12")
    o(*p12, *LEGACY, "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-RC2-40", "-macalg", "sha1",
      "-out", "old.p12")
    o(*p12, "-keypbe", "NONE", "-certpbe", "NONE", "-nomac", "-out", "plain.p12")
    # OCSP: a request, and a response from the index above.
    o("ocsp", "-issuer", "ca.crt", "-sha256", "-cert", "rsa.crt", "-cert", "ec256.crt",
      "-reqout", "ocsp.req")
    o("ocsp", "-index", "index.txt", "-rsigner", "ca.crt", "-rkey", "rsa.key", "-CA", "ca.crt",
      "-reqin", "ocsp.req", "-respout", "ocsp.resp", "-ndays", "1")
    o("ocsp", "-index", "index.txt", "-rsigner", "ca.crt", "-rkey", "rsa.key", "-CA", "ca.crt",
      "-reqin", "ocsp.req", "-respout", "ocsp-id.resp", "-resp_key_id", "-ndays", "1")
    # Time stamps.
    o("req", *cnf, "-new", "-key", "ec256.key", "-subj", "/CN=tsa", "-out", "tsa.csr")
    o("x509", "-req", "-in", "tsa.csr", "-CA", "ca.crt", "-CAkey", "rsa.key", "-extfile", "o.cnf",
      "-extensions", "tsacert", "-out", "tsa.crt")
    shutil.copy(os.path.join(d, "ec256.key"), os.path.join(d, "tsa.key"))
    o("ts", "-query", "-data", "msg.txt", "-sha256", "-cert", "-out", "ts.req")
    o("ts", "-reply", "-config", "o.cnf", "-queryfile", "ts.req", "-out", "ts.resp")
    # Plain key parameters.
    o("dhparam", "-dsaparam", "-outform", "DER", "-out", "dhparam.der", "1024")


def corpus_files(generated):
    """(label, path) of every file of the corpus."""
    files = []
    # The certificates of Debian's ca-certificates, else the bundle made of them.
    if os.path.isdir(CA_CERTIFICATES):
        for root, _, names in sorted(os.walk(CA_CERTIFICATES)):
            files += [("trust store", os.path.join(root, n)) for n in sorted(names) if n.endswith(".crt")]
    elif os.path.exists(TRUST_BUNDLE):
        files.append(("trust store", TRUST_BUNDLE))
    if generated:
        for name in sorted(os.listdir(generated)):
            # Not the inputs and bookkeeping of the openssl commands.
            if not name.endswith((".cnf", ".txt", ".attr", ".old", "crlnumber", "tsaserial")):
                files.append(("openssl", os.path.join(generated, name)))
    if os.path.isdir(VECTORS):
        for root, _, names in sorted(os.walk(VECTORS)):
            for name in sorted(names):
                if name.lower().endswith(VECTOR_SUFFIXES):
                    files.append(("cryptography vectors", os.path.join(root, name)))
    return files


# --- What the tools and the table name ---------------------------------------

def encode_oid(d):
    arcs = [int(a) for a in d.split(".")]
    out = bytearray()
    for i, arc in enumerate([arcs[0] * 40 + arcs[1]] + arcs[2:]):
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def encode_length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def one_sequence(oids):
    body = b"".join(b"\x06" + encode_length(len(e)) + e for e in (encode_oid(d) for d in oids))
    return b"\x30" + encode_length(len(body)) + body


def openssl_names(oids, tmp):
    """The identifiers of oids that openssl asn1parse names."""
    if not shutil.which("openssl"):
        return None
    path = os.path.join(tmp, "oids-openssl.der")
    with open(path, "wb") as f:
        f.write(one_sequence(oids))
    out = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", path],
                         capture_output=True, text=True, errors="replace").stdout
    shown = [line.split(":", 3)[3].strip() for line in out.splitlines() if "prim: OBJECT" in line]
    if len(shown) != len(oids):
        sys.exit("openssl asn1parse showed %d identifiers of %d" % (len(shown), len(oids)))
    return {d for d, s in zip(oids, shown) if s != d}


def dumpasn1_names(oids, tmp):
    """The identifiers of oids that dumpasn1 names."""
    if not shutil.which("dumpasn1"):
        return None
    path = os.path.join(tmp, "oids-dumpasn1.der")
    with open(path, "wb") as f:
        f.write(one_sequence(oids))
    out = subprocess.run(["dumpasn1", "-a", path], capture_output=True, text=True, errors="replace").stdout
    shown = [line for line in out.splitlines() if "OBJECT IDENTIFIER" in line]
    if len(shown) != len(oids):
        sys.exit("dumpasn1 showed %d identifiers of %d" % (len(shown), len(oids)))
    # A known identifier is shown as its name and its arcs, "commonName (2 5 4
    # 3)"; an unknown one as its arcs in quotes, one it cannot read with none.
    return {d for d, s in zip(oids, shown) if re.search(r"OBJECT IDENTIFIER\s+[A-Za-z][^(]*\([0-9 ]+\)", s)}


def table_names(path):
    names = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line and not line.startswith("#"):
                d, _, name = line.partition(" ")
                names[d] = name
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--table", default=os.path.join(HERE, "..", "data", "oids.txt"))
    ap.add_argument("--list", action="store_true", help="list every identifier and who names it")
    ap.add_argument("--verbose", action="store_true", help="say which openssl steps failed")
    ap.add_argument("--keep", metavar="DIR", help="make the openssl files in DIR and keep them")
    args = ap.parse_args()

    table = table_names(args.table)
    with tempfile.TemporaryDirectory() as tmp:
        generated = None
        if shutil.which("openssl"):
            generated = args.keep or os.path.join(tmp, "openssl")
            os.makedirs(generated, exist_ok=True)
            make_openssl_corpus(generated, args.verbose)
        files = corpus_files(generated)
        found = {}
        for label, path in files:
            try:
                with open(path, "rb") as f:
                    raw = f.read()
            except OSError:
                continue
            for blob in blobs_of(raw):
                collect_oids(blob, found, path)
        parts = {label: 0 for label, _ in files}
        for label, _ in files:
            parts[label] += 1
        if not found:
            print("no corpus here: skipped")
            return 77
        oids = sorted(found, key=lambda d: [int(a) for a in d.split(".")])
        by_openssl = openssl_names(oids, tmp)
        by_dumpasn1 = dumpasn1_names(oids, tmp)
        if by_openssl is None and by_dumpasn1 is None:
            print("neither openssl nor dumpasn1 installed: skipped")
            return 77

    named_by_tool = (by_openssl or set()) | (by_dumpasn1 or set())
    ours = {d for d in oids if d in table}
    missing = sorted(named_by_tool - ours, key=lambda d: [int(a) for a in d.split(".")])
    excused = [d for d in missing if d in kNoFreeName]
    unexcused = [d for d in missing if d not in kNoFreeName]

    print("corpus: " + ", ".join("%s %d files" % (k, v) for k, v in parts.items()))
    print("table: %d names" % len(table))
    print("distinct identifiers in the corpus: %d" % len(oids))
    if by_openssl is not None:
        print("  named by openssl asn1parse: %d, of which tagsmith names %d"
              % (len(by_openssl), len(by_openssl & ours)))
    if by_dumpasn1 is not None:
        print("  named by dumpasn1: %d, of which tagsmith names %d"
              % (len(by_dumpasn1), len(by_dumpasn1 & ours)))
    print("  named by either tool: %d, of which tagsmith names %d"
          % (len(named_by_tool), len(named_by_tool & ours)))
    print("  named by tagsmith only: %d; by no one: %d"
          % (len(ours - named_by_tool), len(set(oids) - ours - named_by_tool)))
    for d in excused:
        print("  left out: %s (%s)" % (d, kNoFreeName[d]))
    for d in unexcused:
        who = [t for t, s in (("openssl", by_openssl), ("dumpasn1", by_dumpasn1)) if s and d in s]
        print("  MISSING: %s named by %s, seen in %s" % (d, " and ".join(who), found[d]))
    if args.list:
        for d in oids:
            flags = "".join(c if s and d in s else "-" for c, s in
                            (("o", by_openssl), ("d", by_dumpasn1), ("t", ours)))
            print("%s %s %s %s" % (flags, d, table.get(d, ""), found[d]))
    return 1 if unexcused else 0


if __name__ == "__main__":
    sys.exit(main())
