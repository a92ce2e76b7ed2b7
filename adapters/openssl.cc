/* tagsmith-adapter-openssl: OpenSSL's libcrypto. d2i_X509 reads a
 * certificate and leaves the contents of its extensions for later;
 * X509_get_extension_flags decodes them as every path validation does, and
 * a certificate whose extensions do not decode is rejected with EXFLAG_INVALID. */
#include "protocol.h"

#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

static X509_STORE *anchors;

/* The error queue as text, oldest first, emptied. */
static void errors(struct tsa_reply *reply, const char *call) {
  tsa_reject(reply, "%s:", call);
  const char *data;
  int flags;
  unsigned long code;
  int count = 0;
  while ((code = ERR_get_error_all(NULL, NULL, NULL, &data, &flags)) != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    tsa_append(reply->detail, "%s %s", count++ ? ";" : "", text);
    if ((flags & ERR_TXT_STRING) && data[0] != '\0') tsa_append(reply->detail, " (%s)", data);
  }
  if (count == 0) tsa_append(reply->detail, " failed, no error queued");
}

static void trailing(struct tsa_reply *reply, const unsigned char *der, size_t length,
                     const unsigned char *end) {
  size_t used = (size_t)(end - der);
  if (used < length) tsa_accept(reply, "%zu octets after the element left unread", length - used);
  else tsa_accept(reply, "%s", "");
}

static void validate(X509 *cert, struct tsa_reply *reply) {
  X509_STORE_CTX *context = X509_STORE_CTX_new();
  if (context == NULL || !X509_STORE_CTX_init(context, anchors, cert, NULL)) {
    tsa_validity(reply, 0, "X509_STORE_CTX_init failed");
  } else if (X509_verify_cert(context) == 1) {
    tsa_validity(reply, 1, "chain of %d", X509_STORE_CTX_get0_chain(context) != NULL
                                              ? sk_X509_num(X509_STORE_CTX_get0_chain(context))
                                              : 0);
  } else {
    int error = X509_STORE_CTX_get_error(context);
    tsa_validity(reply, 0, "%d at depth %d: %s", error, X509_STORE_CTX_get_error_depth(context),
                 X509_verify_cert_error_string(error));
  }
  X509_STORE_CTX_free(context);
  ERR_clear_error();
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  const unsigned char *p = der;
  X509 *cert = d2i_X509(NULL, &p, (long)length);
  if (cert == NULL) {
    errors(reply, "d2i_X509");
  } else if (X509_get_extension_flags(cert) & EXFLAG_INVALID) {
    errors(reply, "X509_get_extension_flags: EXFLAG_INVALID");
  } else {
    trailing(reply, der, length, p);
    if (reply->validate) validate(cert, reply);
  }
  X509_free(cert);
  ERR_clear_error();
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  const unsigned char *p = der;
  X509_CRL *crl = d2i_X509_CRL(NULL, &p, (long)length);
  if (crl == NULL) errors(reply, "d2i_X509_CRL");
  else trailing(reply, der, length, p);
  X509_CRL_free(crl);
  ERR_clear_error();
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  const unsigned char *p = der;
  X509_REQ *request = d2i_X509_REQ(NULL, &p, (long)length);
  if (request == NULL) errors(reply, "d2i_X509_REQ");
  else trailing(reply, der, length, p);
  X509_REQ_free(request);
  ERR_clear_error();
}

/* A private key in any form d2i_AutoPrivateKey knows, else a
 * SubjectPublicKeyInfo. */
static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  const unsigned char *p = der;
  EVP_PKEY *key = d2i_AutoPrivateKey(NULL, &p, (long)length);
  if (key != NULL) {
    trailing(reply, der, length, p);
    tsa_append(reply->detail, "%sprivate %s", reply->detail[0] ? "; " : "",
               OBJ_nid2sn(EVP_PKEY_get_base_id(key)));
  } else {
    errors(reply, "d2i_AutoPrivateKey");
    ERR_clear_error();
    p = der;
    key = d2i_PUBKEY(NULL, &p, (long)length);
    if (key != NULL) {
      trailing(reply, der, length, p);
      tsa_append(reply->detail, "%spublic %s", reply->detail[0] ? "; " : "",
                 OBJ_nid2sn(EVP_PKEY_get_base_id(key)));
    }
  }
  EVP_PKEY_free(key);
  ERR_clear_error();
}

static int init(const char *trust_file, char *error, size_t error_size) {
  if (trust_file == NULL) return 0;
  anchors = X509_STORE_new();
  if (anchors == NULL || !X509_STORE_load_file(anchors, trust_file)) {
    ERR_error_string_n(ERR_get_error(), error, error_size);
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) {
  snprintf(buffer, size, "%s", OpenSSL_version(OPENSSL_VERSION));
}

static void finish(void) { X509_STORE_free(anchors); }

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "openssl",
      "d2i_X509 + X509_get_extension_flags, d2i_X509_CRL, d2i_X509_REQ, d2i_AutoPrivateKey / "
      "d2i_PUBKEY; X509_verify_cert",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
