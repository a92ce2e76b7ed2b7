// What an input is, for the parsers that have one call per kind: a
// certificate, a CRL, a certification request or a private key, told apart
// by the shape of its first elements (RFC 5280, RFC 2986, RFC 5208).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tagsmith {

enum class InputKind : uint8_t { cert, crl, csr, key, any };

// "cert", "crl", "csr", "key", "any": the names of the adapter protocol and
// of -kind.
std::string_view kindName(InputKind kind);
std::optional<InputKind> kindNamed(std::string_view name);

// The kind the octets have the shape of, or `any`:
//   Certificate          SEQUENCE { SEQUENCE tbs, SEQUENCE alg, BIT STRING },
//                        tbs opening with [0] (the version), or with INTEGER,
//                        SEQUENCE, SEQUENCE, SEQUENCE (a version 1 one:
//                        serial, signature, issuer, validity);
//   CertificationRequest the same outer shape, tbs INTEGER, SEQUENCE (subject),
//                        SEQUENCE (key), [0] (attributes);
//   CertificateList      the same outer shape, tbs INTEGER 1, SEQUENCE
//                        (signature), or SEQUENCE, SEQUENCE (a version 1 one:
//                        signature, issuer), and a time where a certificate
//                        has its validity;
//   PrivateKeyInfo       SEQUENCE { INTEGER 0 or 1, SEQUENCE, OCTET STRING }.
// Only definite lengths are read, and only as far as these elements; what
// follows them does not count.
InputKind detectKind(std::span<const uint8_t> octets);

}  // namespace tagsmith
