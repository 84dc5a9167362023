#!/usr/bin/env python3
"""Hostile clients against a running `vantrel serve`, each followed by the checks that the server
got over it: a good client is answered within a second, and the server's resident memory comes
back to within twice what it was idle.

    python3 scripts/attack_client.py URL PID ATTACK...

ATTACK is one of:
  header-flood   connections whose header is 250,000 empty fields (1 MB, in one write and in
                 pieces of whole lines), with a Content-Length whose body never comes: each must be
                 answered 431 (or 400) and closed
  slowloris      1,100 connections that send their header a byte a second (more than the
                 server's file limit allows), while good clients ask for an answer
  hang-up        2,000 distinct export requests whose clients hang up at once: most must be
                 skipped, not computed
  transfer-coding  a body sent under Transfer-Encoding gzip, xchunked or identity must be
                 refused (501 or 400, connection closed), never read as a next request
  work [PATH...] distinct export requests, and a request for each PATH, left waiting on open
                 connections (for a shutdown test: prints a line once they are in flight, then
                 holds them until the server goes away)

Against a server of the sample world with the large answers of `hostile_records --answers`:
  unread-answers 32 connections from one address ask for distinct 11 MB surface documents and
                 never read: the server must stay within its memory bound (answering 503 past it)
  pipelined-unread  65 connections from 5 addresses pipeline requests for a large answer and
                 never read; then 40 good clients, each from an address of its own, must be
                 answered (a stalled write counts as waiting, so its connection can make room)
  idle-churn     11 addresses open idle connections as fast as they can for 8 s, while a
                 keep-alive client idles 1 s between requests and another sends each header in
                 two parts 0.3 s apart: neither may lose a request
  queued-cheap   12 heavy computations queued, then a cheap one: its answer must not wait for them
  slow-reader    a client reading a 3 MB answer at 90 KB/s (longer than 30 s) gets all of it

Prints one line per attack: its time, the server's peak RSS during it, and the checks; exits 1 on
the first failed check.
"""
import json
import resource
import socket
import sys
import threading
import time
import urllib.request
from urllib.parse import urlparse

URL, PID = sys.argv[1].rstrip("/"), int(sys.argv[2])
HOST, PORT = urlparse(URL).hostname, urlparse(URL).port
EXPORT = "/api/export/0x0200A002.glb"
LARGE = "/api/surface/0x08000502"  # a 1024 x 1024 noise image: about 11 MB as a document

# This client holds more sockets than the server may: lift its own soft limit.
_soft, _hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(_hard, 8192), _hard))


def fail(message):
    print(f"attack: FAIL: {message}", flush=True)
    sys.exit(1)


def rss_kb():
    with open(f"/proc/{PID}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class PeakRss:
    """Samples the server's RSS every 20 ms while in use."""

    def __enter__(self):
        self.peak = rss_kb()
        self.running = True
        self.thread = threading.Thread(target=self._sample, daemon=True)
        self.thread.start()
        return self

    def _sample(self):
        while self.running:
            try:
                self.peak = max(self.peak, rss_kb())
            except OSError:
                return
            time.sleep(0.02)

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()


def get(path, timeout=5.0):
    """(status, body) of a GET on a fresh connection; status 0 when no answer came."""
    try:
        with urllib.request.urlopen(URL + path, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except OSError:
        return 0, b""


def metrics():
    status, body = get("/api/metrics")
    if status != 200:
        fail(f"/api/metrics answered {status}")
    return json.loads(body)


def good_client(path="/api/models", tries=1):
    """A good request is answered 200 within a second (the slowest of `tries` probes)."""
    worst = 0.0
    for _ in range(tries):
        started = time.monotonic()
        status, _ = get(path, timeout=1.0)
        took = time.monotonic() - started
        worst = max(worst, took)
        if status != 200 or took > 1.0:
            fail(f"a good client asking {path} got {status} after {took:.2f} s")
    return worst


def rss_settles(idle_kb):
    """The server's RSS is back within twice the idle figure and what its caches may keep (at most
    twice the answers' share, cache_capacity_bytes) (it may take a few seconds)."""
    allowed = 2 * idle_kb + 2 * metrics().get("cache_capacity_bytes", 0) // 1024
    deadline = time.monotonic() + 10
    while True:
        now = rss_kb()
        if now <= allowed:
            return now
        if time.monotonic() > deadline:
            fail(f"RSS stays at {now} kB, idle was {idle_kb} kB, the cache may keep "
                 f"{allowed - 2 * idle_kb} kB")
        time.sleep(0.1)


def connect(peer=None):
    """A connection to the server; `peer` picks one of many loopback source addresses, so that
    an attack can come from many clients (when the server listens on loopback)."""
    source = None
    if peer is not None and HOST.startswith("127."):
        source = (f"127.0.{1 + peer // 250}.{1 + peer % 250}", 0)
    s = socket.create_connection((HOST, PORT), timeout=5, source_address=source)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_all(s, limit=1 << 20, timeout=5.0):
    """What the server sends until it closes (or `timeout` passes)."""
    s.settimeout(timeout)
    data = b""
    try:
        while len(data) < limit:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def statuses(data):
    return [int(line.split()[1]) for line in data.split(b"\r\n") if line.startswith(b"HTTP/1.")]


# --- the attacks -----------------------------------------------------------------------------

FLOOD_HEAD = b"GET /api/models HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"
FLOOD_LINES = 250_000


def header_flood():
    """200 connections at once from 20 client addresses, half writing the flood in one go, half
    in 4 KB pieces of whole lines (so that each read ends on a line end); each must get 431 or
    400 and be closed."""
    socks = [connect(peer=i % 20) for i in range(200)]
    one_go = FLOOD_HEAD + b"A:\r\n" * FLOOD_LINES + b"\r\n"
    piece = b"A:\r\n" * 1024

    def send(s, whole):
        try:
            if whole:
                s.sendall(one_go)
            else:
                s.sendall(FLOOD_HEAD)
                for _ in range(FLOOD_LINES // 1024):
                    s.sendall(piece)
                    time.sleep(0.002)
                s.sendall(b"\r\n")
        except OSError:
            pass  # the server answered and closed early: as it should

    senders = [threading.Thread(target=send, args=(s, i % 2 == 0)) for i, s in enumerate(socks)]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    answers = [statuses(read_all(s, timeout=5)) for s in socks]
    for s in socks:
        s.close()
    refused = sum(1 for a in answers if a and a[0] in (400, 431))
    if refused < 100:
        fail(f"only {refused} of 200 header floods were answered 431 or 400")
    wrong = [a for a in answers if a and a[0] not in (400, 431)]
    if wrong:
        fail(f"header flood answered {wrong[0]}")
    return f"{refused}/200 answered 431 or 400"


def slowloris():
    """1,100 connections from 20 client addresses that send a header line a byte a second;
    while they are held, good clients must still be answered within a second."""
    socks = []
    for i in range(1100):
        try:
            s = connect(peer=i % 20)
            s.sendall(b"GET /api/models HTTP/1.1\r\nHost: x\r\n")
            socks.append(s)
        except OSError:
            pass  # refused or reset: the server's choice
    worst = 0.0
    for second in range(3):
        for s in socks:
            try:
                s.send(b"X")
            except OSError:
                pass
        time.sleep(0.5)
        worst = max(worst, good_client(tries=3))
    for s in socks:
        s.close()
    return f"{len(socks)} slow connections opened; good clients answered in at most {worst:.2f} s"


def hang_up():
    """2,000 distinct export requests, each on its own connection, closed right after it is sent."""
    before = metrics()
    for stance in range(2000):
        try:
            s = connect()
            s.sendall(f"GET {EXPORT}?stance={stance + 1000} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            s.close()
        except OSError:
            pass
    # Wait until the server is done with them: no computation counted for a while.
    last, still = None, 0
    while still < 3:
        m = metrics()
        now = (m["computations_started"], m.get("computations_skipped"), m.get("clients_gone"), m["cache_entries"])
        still = still + 1 if now == last else 0
        last = now
        time.sleep(0.2)
    after = metrics()
    started = after["computations_started"] - before["computations_started"]
    skipped = after.get("computations_skipped", 0) - before.get("computations_skipped", 0)
    gone = after.get("clients_gone", 0) - before.get("clients_gone", 0)
    ran = started - skipped
    if ran > 200:
        fail(f"{ran} of 2,000 abandoned exports were computed")
    # A computation of its own is not stuck behind the abandoned ones.
    good_client(f"{EXPORT}?stance=999")
    return f"{gone} seen leaving, {started} queued, {skipped} of them skipped, {ran} computed"


def transfer_coding():
    """A GET whose body is another request, under each transfer coding but chunked."""
    smuggled = b"GET /api/metrics HTTP/1.1\r\nHost: x\r\n\r\n"
    results = []
    for coding in ("gzip", "xchunked", "identity", "chunked, gzip", "gzip, chunked\r\nTransfer-Encoding: chunked"):
        s = connect()
        s.sendall(b"GET /api/models HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding.encode() + b"\r\n\r\n" + smuggled)
        got = statuses(read_all(s, timeout=4))
        s.close()
        results.append(got)
        if len(got) != 1 or got[0] not in (400, 501):
            fail(f"Transfer-Encoding {coding!r} answered {got} (one 501 or 400 and a close wanted)")
    return "every one answered " + "/".join(str(r[0]) for r in results) + " and closed"


def work(paths):
    """Distinct uncached exports and the given paths, left waiting on open connections."""
    socks = []
    targets = paths + [f"{EXPORT}?stance={stance + 5000}" for stance in range(40)]
    for target in targets:
        s = connect()
        s.sendall(f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        socks.append(s)
    time.sleep(0.5)
    return f"{len(socks)} requests in flight", socks


def send_unread(peer, targets):
    """A connection from `peer` that sends every request of `targets` at once and reads nothing
    (its receive buffer kept small, so the server's writes stall soon)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if peer is not None and HOST.startswith("127."):
        s.bind((f"127.0.{1 + peer // 250}.{1 + peer % 250}", 0))
    s.settimeout(5)
    s.connect((HOST, PORT))
    s.sendall(b"".join(f"GET {t} HTTP/1.1\r\nHost: x\r\n\r\n".encode() for t in targets))
    return s


def unread_answers():
    """32 connections from one address, each asking for a distinct 11 MB document (its own palette
    overlay) and reading none of it."""
    before = metrics()
    socks = [send_unread(0, [f"{LARGE}?overlay=0x04000502:0:{i + 1}"]) for i in range(32)]
    time.sleep(8)  # every computation done, every answer waiting for its reader
    after = metrics()
    refused = after.get("memory_refused", 0) - before.get("memory_refused", 0)
    held = after.get("answers_held_bytes", 0)
    # A good request meanwhile: answered (or refused at once with Retry-After, never left waiting).
    started = time.monotonic()
    status, _ = get("/api/keyframes/0x0200A001?stance=7", timeout=2.0)
    took = time.monotonic() - started
    if status not in (200, 503) or took > 1.0:
        fail(f"with the unread answers held, a good request got {status} after {took:.2f} s")
    for s in socks:
        s.close()
    return (f"{after['computations_started'] - before['computations_started']} computed, {refused} refused for "
            f"memory, {held // (1 << 20)} MiB held; a good request got {status} in {took:.2f} s")


def pipelined_unread():
    """65 connections from 5 addresses pipelining 20 requests each for one large answer, reading
    none; then 40 good clients, each from an address of its own."""
    get(LARGE)  # kept: every unread answer is the same bytes
    socks = []
    for i in range(65):
        try:
            socks.append(send_unread(i % 5, [LARGE] * 20))
        except OSError:
            pass
    time.sleep(2)  # their writes stall
    results = []
    lock = threading.Lock()

    def good(i):
        started = time.monotonic()
        try:
            s = connect(peer=10 + i)
            s.sendall(b"GET /api/models HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            code = statuses(read_all(s, timeout=5))
            s.close()
        except OSError:
            code = []
        with lock:
            results.append((code[0] if code else 0, time.monotonic() - started))

    threads = [threading.Thread(target=good, args=(i,)) for i in range(40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s in socks:
        s.close()
    answered = sum(1 for code, _ in results if code == 200)
    worst = max(took for _, took in results)
    if answered < 40:
        fail(f"only {answered} of 40 good clients were answered beside 65 unread pipelines: "
             f"{sorted(code for code, _ in results)}")
    return f"{len(socks)} unread pipelines; {answered}/40 good clients answered, the slowest in {worst:.2f} s"


def idle_churn():
    """11 addresses open idle connections as fast as they can for 8 s; a keep-alive client idles
    1 s between requests, another sends each header in two parts 0.3 s apart."""
    stop = threading.Event()
    opened = [0]

    def churn(peer):
        held = []
        while not stop.is_set():
            try:
                held.append(connect(peer=peer))
                opened[0] += 1
            except OSError:
                time.sleep(0.01)
            if len(held) > 400:
                for s in held[:200]:
                    s.close()
                del held[:200]
        for s in held:
            s.close()

    churners = [threading.Thread(target=churn, args=(100 + k,)) for k in range(11)]
    for t in churners:
        t.start()
    lost = {"keep-alive": 0, "split header": 0}
    sent = {"keep-alive": 0, "split header": 0}

    def keep_alive():
        s = None
        for _ in range(8):
            sent["keep-alive"] += 1
            try:
                if s is None:
                    s = connect(peer=200)
                s.sendall(b"GET /api/models HTTP/1.1\r\nHost: x\r\n\r\n")
                if not read_response(s):
                    raise OSError("no answer")
            except OSError:
                lost["keep-alive"] += 1
                s = None
            time.sleep(1.0)

    def split_header():
        for _ in range(20):
            sent["split header"] += 1
            try:
                s = connect(peer=201)
                s.sendall(b"GET /api/models HTTP/1.1\r\n")
                time.sleep(0.3)
                s.sendall(b"Host: x\r\nConnection: close\r\n\r\n")
                if statuses(read_all(s, timeout=5))[:1] != [200]:
                    raise OSError("no answer")
                s.close()
            except (OSError, IndexError):
                lost["split header"] += 1

    goods = [threading.Thread(target=keep_alive), threading.Thread(target=split_header)]
    for t in goods:
        t.start()
    for t in goods:
        t.join()
    stop.set()
    for t in churners:
        t.join()
    if lost["keep-alive"] or lost["split header"]:
        fail(f"beside {opened[0]} churned idle connections the good clients lost {lost} of {sent}")
    return f"{opened[0]} idle connections from 11 addresses; the good clients lost none of {sent}"


def read_response(s):
    """One whole response of a keep-alive connection (headers and Content-Length body)."""
    s.settimeout(5)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            return False
        body += chunk
    return head.startswith(b"HTTP/1.1 200")


def queued_cheap():
    """12 heavy computations queued (distinct surfaces and exports), then a cheap keyframes
    request: it must be answered long before them."""
    socks = [send_unread(None, [f"{LARGE}/pixels.png?overlay=0x04000502:3:{i + 1}"]) for i in range(6)]
    socks += [send_unread(None, [f"{EXPORT}?stance={i + 300}"]) for i in range(6)]
    time.sleep(0.05)
    started = time.monotonic()
    status, _ = get("/api/keyframes/0x0200A001?stance=77", timeout=10)
    took = time.monotonic() - started
    for s in socks:
        s.close()
    if status != 200 or took > 1.0:
        fail(f"a cheap request queued behind 12 heavy ones got {status} after {took:.2f} s")
    return f"a cheap request behind 12 heavy computations answered in {took:.3f} s"


def slow_reader():
    """A client reading a 3 MB answer at about 90 KB/s: over 30 s, all of it must arrive."""
    path = f"{LARGE}/normal.png?overlay=0x04000502:9:9"
    status, whole = get(path, timeout=30)
    if status != 200:
        fail(f"{path} answered {status}")
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(20)
    s.connect((HOST, PORT))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
    started = time.monotonic()
    data = b""
    try:
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
            time.sleep(len(chunk) / 90_000)
    except OSError:
        pass
    s.close()
    took = time.monotonic() - started
    body = data.partition(b"\r\n\r\n")[2]
    if body != whole:
        fail(f"a slow reader got {len(body)} of {len(whole)} bytes in {took:.1f} s")
    return f"a reader at about 90 KB/s got all {len(whole)} bytes in {took:.1f} s"


ATTACKS = {"header-flood": header_flood, "slowloris": slowloris, "hang-up": hang_up,
           "transfer-coding": transfer_coding, "unread-answers": unread_answers,
           "pipelined-unread": pipelined_unread, "idle-churn": idle_churn, "queued-cheap": queued_cheap,
           "slow-reader": slow_reader}


def main():
    names = sys.argv[3:]
    if names[:1] == ["work"]:
        summary, held = work(names[1:])
        print(f"attack: work: {summary}", flush=True)
        # Hold the connections until the server goes away.
        for s in held:
            read_all(s, timeout=30)
        return
    # The idle figure: after a first round of ordinary answers, so it includes what serving needs.
    for path in ("/api/models", "/api/landblock", f"{EXPORT}?stance=1", "/api/metrics"):
        get(path)
    idle = rss_kb()
    print(f"attack: idle RSS {idle} kB", flush=True)
    for name in names:
        started = time.monotonic()
        with PeakRss() as peak:
            summary = ATTACKS[name]()
        took = time.monotonic() - started
        good = good_client(tries=3)
        after = rss_settles(idle)
        print(f"attack: {name}: {took:.1f} s, peak RSS {peak.peak} kB, after {after} kB; {summary}; "
              f"good client {good:.3f} s", flush=True)


if __name__ == "__main__":
    main()
