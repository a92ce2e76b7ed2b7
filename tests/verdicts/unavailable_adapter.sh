#!/bin/sh
# An adapter whose library is missing: it says so and exits 1, so
# tagsmith-verdicts leaves it out.
echo "no such library" >&2
exit 1
