/* tagsmith-adapter-mbedtls: Mbed TLS's X.509 and key parsers (2.x and 3.x),
 * and with --trust mbedtls_x509_crt_verify against the anchors. */
#include "protocol.h"

#include <cstdio>

#include <mbedtls/version.h>

#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>
#if MBEDTLS_VERSION_MAJOR >= 3
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
/* Since 3.0 a key is parsed with a random generator, for blinding. */
static mbedtls_entropy_context entropy;
static mbedtls_ctr_drbg_context random_bits;
#endif

static mbedtls_x509_crt anchors;

static void failed(struct tsa_reply *reply, const char *call, int error) {
  char text[300];
  mbedtls_strerror(error, text, sizeof text);
  tsa_reject(reply, "%s: -0x%04x: %s", call, (unsigned)-error, text);
}

static void validate(mbedtls_x509_crt *cert, struct tsa_reply *reply) {
  uint32_t flags = 0;
  int error = mbedtls_x509_crt_verify(cert, &anchors, NULL, NULL, &flags, NULL, NULL);
  if (error == 0) {
    tsa_validity(reply, 1, "%s", "");
    return;
  }
  char text[400] = "";
  mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
  tsa_validity(reply, 0, "-0x%04x flags 0x%x: %s", (unsigned)-error, (unsigned)flags, text);
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  mbedtls_x509_crt cert;
  mbedtls_x509_crt_init(&cert);
  int error = mbedtls_x509_crt_parse_der(&cert, der, length);
  if (error != 0) {
    failed(reply, "mbedtls_x509_crt_parse_der", error);
  } else {
    tsa_accept(reply, "%s", "");
    if (reply->validate) validate(&cert, reply);
  }
  mbedtls_x509_crt_free(&cert);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  mbedtls_x509_crl crl;
  mbedtls_x509_crl_init(&crl);
  int error = mbedtls_x509_crl_parse_der(&crl, der, length);
  if (error != 0) failed(reply, "mbedtls_x509_crl_parse_der", error);
  else tsa_accept(reply, "%s", "");
  mbedtls_x509_crl_free(&crl);
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  mbedtls_x509_csr request;
  mbedtls_x509_csr_init(&request);
  int error = mbedtls_x509_csr_parse_der(&request, der, length);
  if (error != 0) failed(reply, "mbedtls_x509_csr_parse_der", error);
  else tsa_accept(reply, "%s", "");
  mbedtls_x509_csr_free(&request);
}

/* mbedtls_pk_parse_key takes text ending in a zero byte for PEM: octets
 * ending in zero are tried as PEM first, then as DER. */
static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  mbedtls_pk_context key;
  mbedtls_pk_init(&key);
#if MBEDTLS_VERSION_MAJOR >= 3
  int error = mbedtls_pk_parse_key(&key, der, length, NULL, 0, mbedtls_ctr_drbg_random, &random_bits);
#else
  int error = mbedtls_pk_parse_key(&key, der, length, NULL, 0);
#endif
  if (error != 0) failed(reply, "mbedtls_pk_parse_key", error);
  else tsa_accept(reply, "%s", mbedtls_pk_get_name(&key));
  mbedtls_pk_free(&key);
}

static int init(const char *trust_file, char *error, size_t error_size) {
#if MBEDTLS_VERSION_MAJOR >= 3
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&random_bits);
  int seeded = mbedtls_ctr_drbg_seed(&random_bits, mbedtls_entropy_func, &entropy, NULL, 0);
  if (seeded != 0) {
    snprintf(error, error_size, "mbedtls_ctr_drbg_seed: -0x%04x", (unsigned)-seeded);
    return -1;
  }
#endif
  mbedtls_x509_crt_init(&anchors);
  if (trust_file == NULL) return 0;
  int code = mbedtls_x509_crt_parse_file(&anchors, trust_file);
  if (code != 0) {
    char text[200] = "some certificates did not parse";
    if (code < 0) mbedtls_strerror(code, text, sizeof text);
    snprintf(error, error_size, "mbedtls_x509_crt_parse_file %s: %s", trust_file, text);
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) {
  char text[18] = "";
  mbedtls_version_get_string_full(text);
  snprintf(buffer, size, "%s", text);
}

static void finish(void) {
  mbedtls_x509_crt_free(&anchors);
#if MBEDTLS_VERSION_MAJOR >= 3
  mbedtls_ctr_drbg_free(&random_bits);
  mbedtls_entropy_free(&entropy);
#endif
}

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "mbedtls",
      "mbedtls_x509_crt_parse_der, mbedtls_x509_crl_parse_der, mbedtls_x509_csr_parse_der, "
      "mbedtls_pk_parse_key; mbedtls_x509_crt_verify",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
