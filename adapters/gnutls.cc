/* tagsmith-adapter-gnutls: GnuTLS's X.509 imports of DER, and with --trust
 * a trust list of the anchors. */
#include "protocol.h"

#include <cstdio>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

static gnutls_x509_trust_list_t anchors;

static void failed(struct tsa_reply *reply, const char *call, int error) {
  tsa_reject(reply, "%s: %s (%d): %s", call, gnutls_strerror_name(error), error,
             gnutls_strerror(error));
}

static gnutls_datum_t datum(const unsigned char *der, size_t length) {
  gnutls_datum_t d = {(unsigned char *)der, (unsigned int)length};
  return d;
}

static int too_long(size_t length, struct tsa_reply *reply) {
  if (length <= 0x7fffffff) return 0;
  tsa_reject(reply, "adapter: %zu octets do not fit a gnutls_datum_t", length);
  return 1;
}

static void validate(gnutls_x509_crt_t cert, struct tsa_reply *reply) {
  unsigned int status = 0;
  int error = gnutls_x509_trust_list_verify_crt2(anchors, &cert, 1, NULL, 0, 0, &status, NULL);
  if (error < 0) {
    tsa_validity(reply, 0, "gnutls_x509_trust_list_verify_crt2: %s", gnutls_strerror(error));
    return;
  }
  if (status == 0) {
    tsa_validity(reply, 1, "%s", "");
    return;
  }
  gnutls_datum_t text = {NULL, 0};
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
    tsa_validity(reply, 0, "status 0x%x: %s", status, (const char *)text.data);
    gnutls_free(text.data);
  } else {
    tsa_validity(reply, 0, "status 0x%x", status);
  }
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  gnutls_x509_crt_t cert;
  int error = gnutls_x509_crt_init(&cert);
  if (error < 0) {
    failed(reply, "gnutls_x509_crt_init", error);
    return;
  }
  gnutls_datum_t d = datum(der, length);
  error = gnutls_x509_crt_import(cert, &d, GNUTLS_X509_FMT_DER);
  if (error < 0) {
    failed(reply, "gnutls_x509_crt_import", error);
  } else {
    tsa_accept(reply, "%s", "");
    if (reply->validate) validate(cert, reply);
  }
  gnutls_x509_crt_deinit(cert);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  gnutls_x509_crl_t crl;
  int error = gnutls_x509_crl_init(&crl);
  if (error < 0) {
    failed(reply, "gnutls_x509_crl_init", error);
    return;
  }
  gnutls_datum_t d = datum(der, length);
  error = gnutls_x509_crl_import(crl, &d, GNUTLS_X509_FMT_DER);
  if (error < 0) failed(reply, "gnutls_x509_crl_import", error);
  else tsa_accept(reply, "%s", "");
  gnutls_x509_crl_deinit(crl);
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  gnutls_x509_crq_t request;
  int error = gnutls_x509_crq_init(&request);
  if (error < 0) {
    failed(reply, "gnutls_x509_crq_init", error);
    return;
  }
  gnutls_datum_t d = datum(der, length);
  error = gnutls_x509_crq_import(request, &d, GNUTLS_X509_FMT_DER);
  if (error < 0) failed(reply, "gnutls_x509_crq_import", error);
  else tsa_accept(reply, "%s", "");
  gnutls_x509_crq_deinit(request);
}

static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  gnutls_x509_privkey_t key;
  int error = gnutls_x509_privkey_init(&key);
  if (error < 0) {
    failed(reply, "gnutls_x509_privkey_init", error);
    return;
  }
  gnutls_datum_t d = datum(der, length);
  error = gnutls_x509_privkey_import(key, &d, GNUTLS_X509_FMT_DER);
  if (error < 0) {
    failed(reply, "gnutls_x509_privkey_import", error);
  } else {
    const char *name = gnutls_pk_algorithm_get_name(
        static_cast<gnutls_pk_algorithm_t>(gnutls_x509_privkey_get_pk_algorithm(key)));
    tsa_accept(reply, "%s", name != NULL ? name : "");
  }
  gnutls_x509_privkey_deinit(key);
}

static int init(const char *trust_file, char *error, size_t error_size) {
  int code = gnutls_global_init();
  if (code < 0) {
    snprintf(error, error_size, "gnutls_global_init: %s", gnutls_strerror(code));
    return -1;
  }
  if (trust_file == NULL) return 0;
  code = gnutls_x509_trust_list_init(&anchors, 0);
  if (code >= 0)
    code = gnutls_x509_trust_list_add_trust_file(anchors, trust_file, NULL, GNUTLS_X509_FMT_PEM, 0, 0);
  if (code <= 0) {
    snprintf(error, error_size, "no anchors read from %s: %s", trust_file,
             code < 0 ? gnutls_strerror(code) : "no certificate");
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) {
  snprintf(buffer, size, "GnuTLS %s", gnutls_check_version(NULL));
}

static void finish(void) {
  if (anchors != NULL) gnutls_x509_trust_list_deinit(anchors, 1);
  gnutls_global_deinit();
}

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "gnutls",
      "gnutls_x509_crt_import, gnutls_x509_crl_import, gnutls_x509_crq_import, "
      "gnutls_x509_privkey_import (DER); gnutls_x509_trust_list_verify_crt2",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
