/* tagsmith-adapter-wolfssl: wolfCrypt's certificate parser (also for
 * requests, with CERTREQ_TYPE), and wolfSSL's compatibility layer for CRLs
 * and keys. With --trust, a certificate manager holding the anchors. */
#include "protocol.h"

#include <cstdio>

#include <wolfssl/options.h>

#include <wolfssl/ssl.h>
#include <wolfssl/wolfcrypt/asn.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/openssl/evp.h>

static WOLFSSL_CERT_MANAGER *anchors;

static int too_long(size_t length, struct tsa_reply *reply) {
  if (length <= 0x7fffffff) return 0;
  tsa_reject(reply, "adapter: %zu octets do not fit a word32", length);
  return 1;
}

/* The compatibility layer's error queue, emptied. */
static void queued_errors(struct tsa_reply *reply, const char *call) {
  tsa_reject(reply, "%s:", call);
  unsigned long code;
  int count = 0;
  while ((code = wolfSSL_ERR_get_error()) != 0 && count < 8) {
    char text[160];
    wolfSSL_ERR_error_string_n(code, text, sizeof text);
    tsa_append(reply->detail, "%s %s", count++ ? ";" : "", text);
  }
  if (count == 0) tsa_append(reply->detail, " failed, no error queued");
  wolfSSL_ERR_clear_error();
}

static void validate(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  int error = wolfSSL_CertManagerVerifyBuffer(anchors, der, (long)length, WOLFSSL_FILETYPE_ASN1);
  if (error == WOLFSSL_SUCCESS) tsa_validity(reply, 1, "%s", "");
  else tsa_validity(reply, 0, "%d: %s", error, wc_GetErrorString(error));
  wolfSSL_ERR_clear_error();
}

static void parse_with(int type, const char *call, const unsigned char *der, size_t length,
                       struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  DecodedCert decoded;
  wc_InitDecodedCert(&decoded, der, (word32)length, NULL);
  int error = wc_ParseCert(&decoded, type, NO_VERIFY, NULL);
  if (error != 0) tsa_reject(reply, "%s: %d: %s", call, error, wc_GetErrorString(error));
  else tsa_accept(reply, "%s", "");
  wc_FreeDecodedCert(&decoded);
  wolfSSL_ERR_clear_error();
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  parse_with(CERT_TYPE, "wc_ParseCert", der, length, reply);
  if (reply->verdict == TSA_ACCEPT && reply->validate) validate(der, length, reply);
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  parse_with(CERTREQ_TYPE, "wc_ParseCert(CERTREQ_TYPE)", der, length, reply);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  WOLFSSL_X509_CRL *crl = wolfSSL_d2i_X509_CRL(NULL, der, (int)length);
  if (crl == NULL) queued_errors(reply, "wolfSSL_d2i_X509_CRL");
  else tsa_accept(reply, "%s", "");
  wolfSSL_X509_CRL_free(crl);
  wolfSSL_ERR_clear_error();
}

static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  const unsigned char *p = der;
  WOLFSSL_EVP_PKEY *key = wolfSSL_d2i_AutoPrivateKey(NULL, &p, (long)length);
  if (key == NULL) queued_errors(reply, "wolfSSL_d2i_AutoPrivateKey");
  else tsa_accept(reply, "key type %d", wolfSSL_EVP_PKEY_id(key));
  wolfSSL_EVP_PKEY_free(key);
  wolfSSL_ERR_clear_error();
}

static int init(const char *trust_file, char *error, size_t error_size) {
  if (wolfSSL_Init() != WOLFSSL_SUCCESS) {
    snprintf(error, error_size, "wolfSSL_Init failed");
    return -1;
  }
  if (trust_file == NULL) return 0;
  anchors = wolfSSL_CertManagerNew();
  int code = anchors != NULL ? wolfSSL_CertManagerLoadCA(anchors, trust_file, NULL) : -1;
  if (code != WOLFSSL_SUCCESS) {
    snprintf(error, error_size, "wolfSSL_CertManagerLoadCA %s: %d: %s", trust_file, code,
             wc_GetErrorString(code));
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) {
  snprintf(buffer, size, "wolfSSL %s", wolfSSL_lib_version());
}

static void finish(void) {
  wolfSSL_CertManagerFree(anchors);
  wolfSSL_Cleanup();
}

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "wolfssl",
      "wc_InitDecodedCert/wc_ParseCert/wc_FreeDecodedCert (CERT_TYPE, CERTREQ_TYPE), "
      "wolfSSL_d2i_X509_CRL, wolfSSL_d2i_AutoPrivateKey; wolfSSL_CertManagerVerifyBuffer",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
