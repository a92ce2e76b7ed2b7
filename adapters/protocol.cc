/* The shared side of the adapter protocol: see protocol.h. */
#include "protocol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

static const char *const kind_names[TSA_KINDS] = {"cert", "crl", "csr", "key"};

/* vsnprintf into buffer; text cut off at its end loses the UTF-8 sequence
 * cut in two, which would otherwise become '?' in the reply. */
static void format_into(char *buffer, size_t size, const char *format, va_list arguments) {
  int n = vsnprintf(buffer, size, format, arguments);
  if (n < 0) {
    buffer[0] = '\0';
  } else if ((size_t)n >= size) {
    size_t end = size - 1, lead = end;
    while (lead > 0 && ((unsigned char)buffer[lead - 1] & 0xc0) == 0x80 && end - lead < 3) --lead;
    if (lead > 0 && (unsigned char)buffer[lead - 1] >= 0xc0) {
      unsigned char c = (unsigned char)buffer[lead - 1];
      size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      if (end - (lead - 1) < length) buffer[lead - 1] = '\0';
    }
  }
}

void tsa_accept(struct tsa_reply *reply, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reply->verdict = TSA_ACCEPT;
  format_into(reply->detail, sizeof reply->detail, format, arguments);
  va_end(arguments);
}

void tsa_reject(struct tsa_reply *reply, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reply->verdict = TSA_REJECT;
  format_into(reply->detail, sizeof reply->detail, format, arguments);
  va_end(arguments);
}

void tsa_validity(struct tsa_reply *reply, int valid, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  reply->validity = valid ? TSA_VALID : TSA_INVALID;
  format_into(reply->validity_detail, sizeof reply->validity_detail, format, arguments);
  va_end(arguments);
}

void tsa_append(char *detail, const char *format, ...) {
  size_t used = strlen(detail);
  if (used + 1 >= TSA_DETAIL_SIZE) return;
  va_list arguments;
  va_start(arguments, format);
  format_into(detail + used, TSA_DETAIL_SIZE - used, format, arguments);
  va_end(arguments);
}

/* The length of the well-formed UTF-8 sequence at text (RFC 3629), or 0. */
static size_t utf8_length(const unsigned char *text) {
  unsigned char c = text[0];
  size_t length;
  unsigned char low = 0x80, high = 0xbf; /* the range of the second octet */
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) length = 2;
  else if (c >= 0xe0 && c <= 0xef) length = 3;
  else if (c >= 0xf0 && c <= 0xf4) length = 4;
  else return 0;
  if (c == 0xe0) low = 0xa0;
  if (c == 0xed) high = 0x9f;
  if (c == 0xf0) low = 0x90;
  if (c == 0xf4) high = 0x8f;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((text[i] & 0xc0) != 0x80) return 0;
  return length;
}

/* Copies text into out, at most limit octets and a zero, as one field of a
 * reply: every control character (C0, DEL, C1) becomes a space, an octet
 * that does not start a well-formed UTF-8 sequence a '?', and a sequence
 * that does not fit is left out. Returns the number of octets written. */
static size_t sanitize(char *out, const char *text, size_t limit) {
  const unsigned char *in = (const unsigned char *)text;
  size_t n = 0;
  while (*in != '\0') {
    size_t length = utf8_length(in);
    if (n + (length > 0 ? length : 1) > limit) break;
    if (length == 0) {
      out[n++] = '?';
      ++in;
    } else if (in[0] < 0x20 || in[0] == 0x7f || (in[0] == 0xc2 && in[1] < 0xa0)) {
      out[n++] = ' ';
      in += length;
    } else {
      memcpy(out + n, in, length);
      n += length;
      in += length;
    }
  }
  out[n] = '\0';
  return n;
}

static int reply_fd = -1;

static void write_all(const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(reply_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      exit(1); /* the reader has gone */
    }
    data += n;
    size -= (size_t)n;
  }
}

static void send_reply(const struct tsa_reply *reply) {
  static const char *const verdicts[] = {"accept", "reject", "unsupported"};
  char line[16 + 2 * TSA_DETAIL_SIZE + 16];
  size_t n = 0;
  n += (size_t)sprintf(line, "%s\t", verdicts[reply->verdict]);
  n += sanitize(line + n, reply->detail, TSA_DETAIL_SIZE - 1);
  if (reply->validity != TSA_NOT_VALIDATED) {
    n += (size_t)sprintf(line + n, "\t%s\t", reply->validity == TSA_VALID ? "valid" : "invalid");
    n += sanitize(line + n, reply->validity_detail, TSA_DETAIL_SIZE - 1);
  }
  line[n++] = '\n';
  write_all(line, n);
}

static void clear_reply(struct tsa_reply *reply) {
  reply->verdict = TSA_REJECT;
  reply->detail[0] = '\0';
  reply->validity = TSA_NOT_VALIDATED;
  reply->validity_detail[0] = '\0';
  reply->validate = 0;
}

/* KIND any: the first kind that parses answers; the certificate's error
 * when none does. */
static void parse_any(const struct tsa_adapter *adapter, const unsigned char *der, size_t length,
                      struct tsa_reply *reply) {
  struct tsa_reply attempt;
  int supported = 0;
  for (int kind = 0; kind < TSA_KINDS; ++kind) {
    if (adapter->parse[kind] == NULL) continue;
    clear_reply(&attempt);
    adapter->parse[kind](der, length, &attempt);
    if (attempt.verdict == TSA_UNSUPPORTED) continue;
    if (attempt.verdict == TSA_ACCEPT) {
      tsa_accept(reply, "%s%s%s", kind_names[kind], attempt.detail[0] ? ": " : "", attempt.detail);
      return;
    }
    if (!supported) tsa_reject(reply, "%s", attempt.detail);
    supported = 1;
  }
  if (!supported) {
    reply->verdict = TSA_UNSUPPORTED;
    reply->detail[0] = '\0';
  }
}

static void fail(const char *name, const char *message) {
  fprintf(stderr, "tagsmith-adapter-%s: %s\n", name, message);
  exit(2);
}

/* Reads one request line. Returns 0 at end of input before it, 1 when
 * read, and ends the program on a line that is not a request. */
static int read_request(const char *name, char *kind, size_t kind_size, size_t *length) {
  char line[64];
  size_t n = 0;
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
    if (n + 1 >= sizeof line) fail(name, "request line too long");
    line[n++] = (char)c;
  }
  if (c == EOF) {
    if (n == 0) return 0;
    fail(name, "end of input inside a request line");
  }
  line[n] = '\0';
  const char *space = strchr(line, ' ');
  if (space == NULL || space == line || (size_t)(space - line) >= kind_size || space[1] == '\0')
    fail(name, "a request is KIND LENGTH");
  memcpy(kind, line, (size_t)(space - line));
  kind[space - line] = '\0';
  size_t value = 0;
  for (const char *p = space + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > ((size_t)-1 - 9) / 10) fail(name, "bad LENGTH in a request");
    value = value * 10 + (size_t)(*p - '0');
  }
  *length = value;
  return 1;
}

static void serve(const struct tsa_adapter *adapter, int trusting) {
  char kind[16];
  size_t length;
  struct tsa_reply reply;
  while (read_request(adapter->name, kind, sizeof kind, &length)) {
    clear_reply(&reply);
    auto *der = static_cast<unsigned char *>(malloc(length > 0 ? length : 1));
    if (der == NULL) {
      /* Skip the octets and say so; the next request is still read. */
      unsigned char chunk[4096];
      for (size_t left = length; left > 0;) {
        size_t part = left < sizeof chunk ? left : sizeof chunk;
        if (fread(chunk, 1, part, stdin) != part) fail(adapter->name, "end of input inside a request");
        left -= part;
      }
      reply.verdict = TSA_UNSUPPORTED;
      snprintf(reply.detail, sizeof reply.detail, "adapter: no memory for %zu octets", length);
      send_reply(&reply);
      continue;
    }
    if (fread(der, 1, length, stdin) != length) fail(adapter->name, "end of input inside a request");
    int which = -1;
    for (int k = 0; k < TSA_KINDS; ++k)
      if (strcmp(kind, kind_names[k]) == 0) which = k;
    if (strcmp(kind, "any") == 0) {
      parse_any(adapter, der, length, &reply);
    } else if (which < 0) {
      reply.verdict = TSA_UNSUPPORTED;
      snprintf(reply.detail, sizeof reply.detail, "unknown kind %s", kind);
    } else if (adapter->parse[which] == NULL) {
      reply.verdict = TSA_UNSUPPORTED;
    } else {
      reply.validate = trusting && which == TSA_CERT;
      adapter->parse[which](der, length, &reply);
    }
    free(der);
    send_reply(&reply);
  }
}

int tsa_main(int argc, char **argv, const struct tsa_adapter *adapter) {
  int about = 0;
  const char *trust = NULL;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--about") == 0) {
      about = 1;
    } else if (strcmp(argv[i], "--trust") == 0 && i + 1 < argc) {
      trust = argv[++i];
    } else {
      fprintf(stderr, "usage: tagsmith-adapter-%s [--about | --trust CA.pem]\n", adapter->name);
      return 2;
    }
  }
  /* The replies keep the original stdout; anything else printed there
   * goes to stderr. */
  fflush(stdout);
  reply_fd = dup(STDOUT_FILENO);
  if (reply_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    perror("dup");
    return 2;
  }
  char error[512] = "";
  if (adapter->init != NULL && adapter->init(about ? NULL : trust, error, sizeof error) != 0) {
    fprintf(stderr, "tagsmith-adapter-%s: %s\n", adapter->name, error);
    return 1;
  }
  if (about) {
    char version[TSA_DETAIL_SIZE] = "";
    if (adapter->version != NULL) adapter->version(version, sizeof version);
    char line[3 * TSA_DETAIL_SIZE + 3];
    size_t n = sanitize(line, adapter->name, TSA_DETAIL_SIZE - 1);
    line[n++] = '\t';
    n += sanitize(line + n, version, TSA_DETAIL_SIZE - 1);
    line[n++] = '\t';
    n += sanitize(line + n, adapter->calls, TSA_DETAIL_SIZE - 1);
    line[n++] = '\n';
    write_all(line, n);
  } else {
    serve(adapter, trust != NULL);
  }
  if (adapter->finish != NULL) adapter->finish();
  return 0;
}
