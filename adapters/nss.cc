/* tagsmith-adapter-nss: NSS without a database. Certificates and CRLs by
 * their decoders; a request by NSS's own templates for signed data and
 * CertificationRequestInfo under the DER decoder the others use; a key by
 * importing the PrivateKeyInfo into the internal slot as a session object. */
#include "protocol.h"

#include <cstdio>
#include <cstring>

#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secasn1.h>
#include <secerr.h>
#include <secport.h>

/* cert.h declares CERT_DecodeDERCertificate, but libnss3 exports the
 * function under this name only. */
extern "C" CERTCertificate *__CERT_DecodeDERCertificate(SECItem *der, PRBool copy_der, char *nickname);

static void failed(struct tsa_reply *reply, const char *call) {
  PRErrorCode error = PORT_GetError();
  const char *name = PR_ErrorToName(error);
  const char *text = PR_ErrorToString(error, PR_LANGUAGE_I_DEFAULT);
  tsa_reject(reply, "%s: %s (%d): %s", call, name != NULL ? name : "?", (int)error,
             text != NULL ? text : "");
  PORT_SetError(0);
}

static SECItem item(const unsigned char *der, size_t length) {
  SECItem i = {siBuffer, (unsigned char *)der, (unsigned int)length};
  return i;
}

static int too_long(size_t length, struct tsa_reply *reply) {
  if (length <= 0x7fffffff) return 0;
  tsa_reject(reply, "adapter: %zu octets do not fit a SECItem", length);
  return 1;
}

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  PORT_SetError(0);
  SECItem i = item(der, length);
  CERTCertificate *cert = __CERT_DecodeDERCertificate(&i, PR_TRUE, NULL);
  if (cert == NULL) {
    failed(reply, "CERT_DecodeDERCertificate");
    return;
  }
  tsa_accept(reply, "%s", "");
  CERT_DestroyCertificate(cert);
  PORT_SetError(0);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  PORT_SetError(0);
  SECItem i = item(der, length);
  CERTSignedCrl *crl = CERT_DecodeDERCrlWithFlags(NULL, &i, SEC_CRL_TYPE, CRL_DECODE_DEFAULT_OPTIONS);
  if (crl == NULL) {
    failed(reply, "CERT_DecodeDERCrlWithFlags");
    return;
  }
  tsa_accept(reply, "%s", "");
  SEC_DestroyCrl(crl);
  PORT_SetError(0);
}

static void parse_csr(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  PORT_SetError(0);
  PLArenaPool *arena = PORT_NewArena(DER_DEFAULT_CHUNKSIZE);
  if (arena == NULL) {
    failed(reply, "PORT_NewArena");
    return;
  }
  SECItem i = item(der, length);
  CERTSignedData signed_data;
  memset(&signed_data, 0, sizeof signed_data);
  CERTCertificateRequest request;
  memset(&request, 0, sizeof request);
  request.arena = arena;
  if (SEC_QuickDERDecodeItem(arena, &signed_data, SEC_ASN1_GET(CERT_SignedDataTemplate), &i) !=
      SECSuccess) {
    failed(reply, "SEC_QuickDERDecodeItem(CERT_SignedDataTemplate)");
  } else if (SEC_QuickDERDecodeItem(arena, &request, SEC_ASN1_GET(CERT_CertificateRequestTemplate),
                                    &signed_data.data) != SECSuccess) {
    failed(reply, "SEC_QuickDERDecodeItem(CERT_CertificateRequestTemplate)");
  } else {
    tsa_accept(reply, "%s", "");
  }
  PORT_FreeArena(arena, PR_FALSE);
  PORT_SetError(0);
}

static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  if (too_long(length, reply)) return;
  PORT_SetError(0);
  PK11SlotInfo *slot = PK11_GetInternalSlot();
  if (slot == NULL) {
    failed(reply, "PK11_GetInternalSlot");
    return;
  }
  SECItem i = item(der, length);
  SECKEYPrivateKey *key = NULL;
  if (PK11_ImportDERPrivateKeyInfoAndReturnKey(slot, &i, NULL, NULL, PR_FALSE, PR_FALSE, KU_ALL,
                                                &key, NULL) != SECSuccess) {
    failed(reply, "PK11_ImportDERPrivateKeyInfoAndReturnKey");
  } else {
    tsa_accept(reply, "key type %d", key != NULL ? (int)SECKEY_GetPrivateKeyType(key) : -1);
  }
  if (key != NULL) SECKEY_DestroyPrivateKey(key);
  PK11_FreeSlot(slot);
  PORT_SetError(0);
}

static int init(const char *trust_file, char *error, size_t error_size) {
  (void)trust_file; /* no path validation without a database */
  if (NSS_NoDB_Init(NULL) != SECSuccess) {
    snprintf(error, error_size, "NSS_NoDB_Init: %s", PR_ErrorToName(PORT_GetError()));
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) { snprintf(buffer, size, "NSS %s", NSS_GetVersion()); }

static void finish(void) { NSS_Shutdown(); }

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "nss",
      "CERT_DecodeDERCertificate, CERT_DecodeDERCrlWithFlags, SEC_QuickDERDecodeItem with "
      "CERT_SignedDataTemplate and CERT_CertificateRequestTemplate, "
      "PK11_ImportDERPrivateKeyInfoAndReturnKey (NSS_NoDB_Init)",
      init,
      version,
      {parse_cert, parse_crl, parse_csr, parse_key},
      finish,
  };
  return tsa_main(argc, argv, &adapter);
}
