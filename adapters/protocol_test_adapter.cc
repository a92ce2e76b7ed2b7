/* An adapter without a library, for the test of protocol.cc: it prints on
 * stdout as a chatty library would, and answers with what it was given.
 *
 *   cert  accept with the rest as detail when the octets start with
 *         "accept" (valid with --trust), else reject with the octets
 *   crl   reject
 *   csr   no function: unsupported
 *   key   accept, "key of N octets" */
#include "protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void parse_cert(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  auto *text = static_cast<char *>(malloc(length + 1));
  if (text == NULL) abort();
  memcpy(text, der, length);
  text[length] = '\0';
  if (strncmp(text, "accept", 6) == 0) {
    tsa_accept(reply, "%s", text + 6);
    if (reply->validate) tsa_validity(reply, 1, "%s", "by the anchors");
  } else {
    tsa_reject(reply, "%s", text);
  }
  free(text);
}

static void parse_crl(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  (void)der;
  (void)length;
  printf("chatter from the CRL parser\n");
  fflush(stdout);
  tsa_reject(reply, "%s", "not a CRL");
}

static void parse_key(const unsigned char *der, size_t length, struct tsa_reply *reply) {
  (void)der;
  tsa_accept(reply, "key of %zu octets", length);
}

static int init(const char *trust_file, char *error, size_t error_size) {
  printf("chatter from init\n");
  if (trust_file != NULL && strcmp(trust_file, "unusable") == 0) {
    snprintf(error, error_size, "%s", "the library is not usable");
    return -1;
  }
  return 0;
}

static void version(char *buffer, size_t size) { snprintf(buffer, size, "%s", "1.0\tof\ttoday"); }

int main(int argc, char **argv) {
  static const struct tsa_adapter adapter = {
      "echo", "none", init, version, {parse_cert, parse_crl, NULL, parse_key}, NULL,
  };
  return tsa_main(argc, argv, &adapter);
}
