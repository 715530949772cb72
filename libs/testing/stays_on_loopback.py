#!/usr/bin/env python3
"""Runs a command under strace and fails when it, or anything it starts, sent traffic off loopback.

    stays_on_loopback.py [--attempts] <command> [args...]

Tests may talk to 127.0.0.0/8, ::1 and hosts in namespaces they create, nothing else. By default a
connect or send to another address counts when it went through (inside a loopback-only namespace a
lookup fails before anything is sent, and passes). With --attempts every try counts, failed or not, and
so does every name-server question for a name outside this machine: the check for code that should not
look anything up at all. The command's own status is kept when nothing was found.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

CALLS = ("connect", "sendto", "sendmsg", "sendmmsg")
ADDRESS = re.compile(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6?, "([^"]+)"')
PORT = re.compile(r'sin6?_port=htons\((\d+)\)')
BUFFER = re.compile(r'iov_base="((?:[^"\\]|\\.)*)"|sendto\(\d+(?:<[^>]*?(?:->[^>]*)?>)?, "((?:[^"\\]|\\.)*)"')
# The descriptor as -yy shows it: its protocol and, once connected, "local->peer".
SOCKET = re.compile(r'\d+<([A-Z0-9v-]+):\[(?:[^>]*?->(\[[^\]]+\]|[^:\]]+):(\d+)\])?')
RESULT = re.compile(r'\)\s+=\s+(-?\d+)(?:\s+(E[A-Z]+))?')
LINE = re.compile(r'^(\d+)\s+(.*)$')
WENT_THROUGH_ERRORS = {"EINPROGRESS", "EAGAIN", "EALREADY"}


def is_loopback(address):
    if address.startswith("127.") or address == "::1" or address.startswith("::ffff:127."):
        return True
    # connect() to the unspecified address reaches this machine.
    return address in ("0.0.0.0", "::")


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("utf-8", "replace")
            i += 1
            continue
        nxt = text[i + 1] if i + 1 < len(text) else ""
        if nxt in "01234567" and nxt:
            j = i + 1
            while j < len(text) and j < i + 4 and text[j] in "01234567":
                j += 1
            out.append(int(text[i + 1:j], 8) & 0xFF)
            i = j
        elif nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out.append({"n": 10, "t": 9, "r": 13, "v": 11, "f": 12}.get(nxt, ord(nxt or "\\")))
            i += 2
    return bytes(out)


HOST_LABEL = re.compile(rb"^[A-Za-z0-9_-]{1,63}$")


def dns_question(payload):
    """The name a DNS query asks for, or None when the bytes are not one."""
    # A standard query (opcode 0) with one question and no answers.
    if len(payload) < 17 or payload[2] & 0xF8 or payload[4:6] != b"\0\1" or payload[6:10] != b"\0\0\0\0":
        return None
    labels, i = [], 12
    while i < len(payload) and payload[i] != 0:
        n = payload[i]
        label = payload[i + 1:i + 1 + n]
        if not HOST_LABEL.match(label):
            return None
        labels.append(label.decode("ascii"))
        i += 1 + n
    # The type and the class (IN) follow the name.
    if not labels or i + 5 > len(payload) or payload[i + 3:i + 5] != b"\0\1":
        return None
    return ".".join(labels)


def is_local_name(name):
    name = name.lower().rstrip(".")
    return name == "localhost" or name.endswith(".localhost")


def calls(trace_file):
    """Each traced call as one line, its unfinished and resumed halves joined."""
    pending = {}
    with open(trace_file, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            pid, text = m.groups()
            if text.endswith("<unfinished ...>"):
                pending[pid] = text[: -len("<unfinished ...>")]
                continue
            if text.startswith("<... "):
                head = pending.pop(pid, "")
                text = head + text.split("resumed>", 1)[-1]
            yield pid, text


def findings(trace_file, attempts):
    found = []
    for pid, text in calls(trace_file):
        name = text.split("(", 1)[0]
        if name not in CALLS:
            continue
        result = RESULT.search(text)
        went_through = result is not None and (int(result.group(1)) >= 0 or result.group(2) in WENT_THROUGH_ERRORS)
        socket = SOCKET.match(text[len(name) + 1:])
        udp = socket is not None and socket.group(1).startswith("UDP")
        targets = [(m.group(1) or m.group(2), PORT.search(text)) for m in ADDRESS.finditer(text)]
        targets = [(address, port.group(1) if port else "?") for address, port in targets]
        if name != "connect" and socket and socket.group(2):
            # A send on a connected socket: strace names its peer.
            targets.append((socket.group(2).strip("[]"), socket.group(3)))
        for address, port in targets:
            if is_loopback(address):
                continue
            # Connecting a UDP socket sends nothing (browsers do it to learn their route); its sends count.
            # A try counts when the socket was for the name server: a lookup that the namespace stopped.
            if name == "connect" and udp and not (attempts and port == "53"):
                continue
            if attempts or went_through:
                found.append(f"{pid} {name} to {address} port {port}{'' if went_through else ' (refused)'}")
        if attempts and name != "connect":
            for m in BUFFER.finditer(text):
                buffer = m.group(1) if m.group(1) is not None else m.group(2)
                question = dns_question(unescape(buffer))
                if question and not is_local_name(question):
                    found.append(f"{pid} {name}: a name-server question for {question}")
    return found


def main(argv):
    attempts = False
    if argv and argv[0] == "--attempts":
        attempts = True
        argv = argv[1:]
    if not argv:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    strace = shutil.which("strace")
    if not strace:
        print("stays_on_loopback: strace is missing (run scripts/bootstrap)", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="orvane-traffic.") as work:
        trace = os.path.join(work, "trace")
        # Only the network calls stop the traced processes, so the command runs at nearly its own pace.
        command = [strace, "-f", "-yy", "--seccomp-bpf", "-qq", "-e", "signal=none", "-e", "trace=" + ",".join(CALLS),
                   "-s", "512", "-o", trace, "--"] + argv
        status = subprocess.call(command)
        if not os.path.exists(trace):
            print("stays_on_loopback: strace wrote no trace (is ptrace allowed here?)", file=sys.stderr)
            return 2
        found = findings(trace, attempts)
    if found:
        unique = list(dict.fromkeys(line.split(" ", 1)[1] for line in found))
        print(f"stays_on_loopback: {len(found)} call(s) left loopback:", file=sys.stderr)
        for line in unique[:40]:
            print("  " + line, file=sys.stderr)
        return 1
    print("stays_on_loopback: nothing left loopback", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
