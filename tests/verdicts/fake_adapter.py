#!/usr/bin/env python3
"""A parser adapter for the tests of tagsmith-verdicts: it speaks the adapter
protocol and does what the first octets of each input say.

  CRASH...  dies by SIGSEGV          HANG...   never answers
  ALLOC...  allocates without end    UNSUP...  has no call for it
  WRONG...  answers out of the protocol
  anything else: accept when it opens with 30 (a SEQUENCE), else reject.
  A marker followed by ":NAME" holds only for the adapter of that NAME (the
  end of its file name, tagsmith-adapter-NAME); the others reject the input.

With --trust FILE, a certificate it accepts is valid when FILE holds "VALID".
"""
import os
import signal
import sys
import time


def main():
    if sys.argv[1:] == ["--about"]:
        print("fake\tfake 1.0\tfirst octets")
        return
    trust = None
    if len(sys.argv) == 3 and sys.argv[1] == "--trust":
        with open(sys.argv[2], "rb") as f:
            trust = f.read()
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        line = stdin.readline()
        if not line:
            return
        kind, length = line.decode().split(" ")
        data = stdin.read(int(length))
        if data[:1] != b"\x30" and b":" in data:
            marker, name = data.split(b":", 1)
            mine = os.path.basename(sys.argv[0]) == "tagsmith-adapter-" + name.decode()
            data = marker if mine else b"other"
        if data.startswith(b"CRASH"):
            os.kill(os.getpid(), signal.SIGSEGV)
        elif data.startswith(b"HANG"):
            time.sleep(1000)
        elif data.startswith(b"ALLOC"):
            hoard = []
            while True:
                hoard.append(bytearray(1 << 24))
        elif data.startswith(b"UNSUP"):
            reply = "unsupported\t"
        elif data.startswith(b"WRONG"):
            reply = "maybe\t"
        elif data[:1] == b"\x30":
            reply = "accept\t%s %d" % (kind, len(data))
            if trust is not None and kind == "cert":
                reply += "\tvalid\tanchored" if b"VALID" in trust else "\tinvalid\tno anchor"
        else:
            sys.stderr.write("chatter that must not reach the reply\n")
            reply = "reject\tnot a SEQUENCE:\t%s" % kind
        stdout.write(reply.encode() + b"\n")
        stdout.flush()


main()
