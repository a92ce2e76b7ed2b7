#!/bin/sh
# A parser command for the tests of tagsmith-verdicts, run as
# "sh isolate.sh {} ALLOCATOR": what it does with the file depends on its
# first octets.
#   CRASH...  dies by SIGSEGV      HANG...   sleeps for ever
#   ALLOC...  runs ALLOCATOR, which allocates without end as a C parser
#             that does not check malloc (alloc_forever.cc)
#   anything else: exit 0 when it opens with 30 (a SEQUENCE), else a complaint
#   on standard error and exit 1.
case "$(head -c 5 "$1")" in
  CRASH) kill -SEGV $$ ;;
  HANG) sleep 1000 ;;
  ALLOC) exec "$2" ;;
esac
if [ "$(head -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 30 ]; then
  exit 0
fi
echo "not a SEQUENCE: $1" >&2
echo "second line" >&2
exit 1
