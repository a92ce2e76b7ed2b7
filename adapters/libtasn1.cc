/* tagsmith-adapter-libtasn1: libtasn1's DER decoder in its strict mode
 * against the PKIX types of pkix.asn (compiled into pkix_asn1_tab by
 * asn1Parser at build time and included here). A decoding that stops before the end of the
 * input is an accept with the count of octets left, as for the other
 * libraries that read one element from the front. */
#include "protocol.h"

#include <climits>
#include <cstdio>

#include <libtasn1.h>

// The table asn1Parser made of pkix.asn, in this file so that the constant
// has external linkage as C++ gives it only with this declaration first.
extern const asn1_static_node pkix_asn1_tab[];
#include "pkix_asn1_tab.c"

static asn1_node definitions;

static void decode(const char *type, const unsigned char *der, size_t length,
                   struct tsa_reply *reply) {
  if (length > INT_MAX) {
    tsa_reject(reply, "adapter: %zu octets do not fit an int", length);
    return;
  }
  asn1_node element = NULL;
  int error = asn1_create_element(definitions, type, &element);
  if (error != ASN1_SUCCESS) {
    tsa_reject(reply, "asn1_create_element %s: %s", type, asn1_strerror(error));
    return;
  }
  char description[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = "";
  int used = (int)length;
  error = asn1_der_decoding2(&element, der, &used, ASN1_DECODE_FLAG_STRICT_DER, description);
  if (error != ASN1_SUCCESS) {
    tsa_reject(reply, "asn1_der_decoding2 %s: %s%s%s", type, asn1_strerror(error),
               description[0] ? ": " : "", description);
  } else if ((size_t)used < length) {
    tsa_accept(reply, "%zu octets after the element left unread", length - (size_t)used);
  } else {
    tsa_accept(reply, "%s", "");
  }
  asn1_delete_structure(&element);
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  decode("TagsmithPKIX.Certificate", der, length, reply);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  decode("TagsmithPKIX.CertificateList", der, length, reply);
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  decode("TagsmithPKIX.CertificationRequest", der, length, reply);
}

static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  decode("TagsmithPKIX.PrivateKeyInfo", der, length, reply);
}

static int init(const char *trust_file, char *error, size_t error_size) {
  (void)trust_file; /* no path validation */
  char description[ASN1_MAX_ERROR_DESCRIPTION_SIZE] = "";
  int code = asn1_array2tree(pkix_asn1_tab, &definitions, description);
  if (code != ASN1_SUCCESS) {
    snprintf(error, error_size, "asn1_array2tree: %s: %s", asn1_strerror(code), description);
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) {
  snprintf(buffer, size, "libtasn1 %s", asn1_check_version(NULL));
}

static void finish(void) { asn1_delete_structure(&definitions); }

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "libtasn1",
      "asn1_der_decoding2 with ASN1_DECODE_FLAG_STRICT_DER: Certificate, CertificateList, "
      "CertificationRequest, PrivateKeyInfo (RFC 5280, 2986, 5208)",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
