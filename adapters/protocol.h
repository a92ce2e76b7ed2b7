/* The side of the adapter protocol every native parser adapter shares: the
 * command line (--about, --trust FILE), the request loop over stdin and the
 * sanitized one-line replies. An adapter fills a struct tsa_adapter with
 * one function per kind and calls tsa_main().
 *
 *   request:  KIND LENGTH\n  then LENGTH octets      KIND: cert crl csr key any
 *   reply:    VERDICT \t DETAIL [\t valid|invalid \t DETAIL] \n
 *
 * Replies go to the original stdout only; stdout itself is pointed at
 * stderr before the library is initialised, so whatever a library prints
 * cannot break the stream of replies. */
#ifndef TAGSMITH_ADAPTERS_PROTOCOL_H
#define TAGSMITH_ADAPTERS_PROTOCOL_H

#include <cstddef>

enum tsa_kind { TSA_CERT, TSA_CRL, TSA_CSR, TSA_KEY, TSA_KINDS };
enum tsa_verdict { TSA_ACCEPT, TSA_REJECT, TSA_UNSUPPORTED };
enum tsa_validity { TSA_NOT_VALIDATED, TSA_VALID, TSA_INVALID };

#define TSA_DETAIL_SIZE 501 /* 500 octets and the terminating zero */

struct tsa_reply {
  enum tsa_verdict verdict;
  char detail[TSA_DETAIL_SIZE];
  enum tsa_validity validity;
  char validity_detail[TSA_DETAIL_SIZE];
  /* Set by tsa_main for a request of kind cert while --trust is in force:
   * the cert function validates an accepted certificate and calls
   * tsa_validity(). */
  int validate;
};

/* Parses LENGTH octets as one kind and fills the reply with tsa_accept or
 * tsa_reject. Must free all it allocated and leave no error state behind. */
typedef void (*tsa_parse_fn)(const unsigned char *der, size_t length, struct tsa_reply *reply);

struct tsa_adapter {
  const char *name;  /* NAME of tagsmith-adapter-NAME */
  const char *calls; /* the CALL field of --about */
  /* Initialises the library once; trust_file is the --trust argument or
   * NULL. Returns 0, or -1 after writing into error (the adapter then
   * exits 1 without a reply: the library is not usable). May be NULL. */
  int (*init)(const char *trust_file, char *error, size_t error_size);
  /* The library's run-time version, written into buffer. */
  void (*version)(char *buffer, size_t size);
  /* One function per enum tsa_kind; NULL answers unsupported. */
  tsa_parse_fn parse[TSA_KINDS];
  /* Releases what init made, at end of input. May be NULL. */
  void (*finish)(void);
};

void tsa_accept(struct tsa_reply *reply, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void tsa_reject(struct tsa_reply *reply, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void tsa_validity(struct tsa_reply *reply, int valid, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Appends formatted text to a detail buffer of TSA_DETAIL_SIZE, cut off at
 * its end: for libraries that report a queue of errors. */
void tsa_append(char *detail, const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

int tsa_main(int argc, char **argv, const struct tsa_adapter *adapter);

#endif
