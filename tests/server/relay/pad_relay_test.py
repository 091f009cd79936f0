#!/usr/bin/python3
"""The pad page in a real headless browser, as a phone that cannot reach the PC: its own
WebSocket address refuses it, so it must find the PC's room on the relay (a real tessaron-relay)
and play through it; and a page whose direct connection drops and does not come back moves
to the relay after a grace period. The PC's end is a WebSocket host client made here, speaking the relay's
host messages.

With PAD_PAGE_HOST (tests/phonepad's host of the real pad server), the PC's end is the
program's own relay side instead: a touch on A must arrive at the PC's slot.

Usage: pad_relay_test.py RELAY_PROGRAM PAD_PAGE [PAD_PAGE_HOST]
Exits 77 (skipped) when the browser, its driver or selenium is missing."""

import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
# The shared headless phone lives in tests/support, however this script is started; no
# __pycache__ is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_phone import By, Fingers, missing, start_browser, wait_for  # noqa: E402

if missing():
    print("SKIP: " + missing())
    sys.exit(SKIP)

relay_program, page_path = sys.argv[1:3]
pad_page_host = sys.argv[3] if len(sys.argv) > 3 else ""
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class HostClient:
    """The PC's end of a relay room: opens, texts and closes of the phones, as parsed JSON."""

    def __init__(self, port, room):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /relay/host?room=%s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (room, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self.buffer += self.sock.recv(4096)
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("the relay refused the host: " + head.decode(errors="replace"))

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def next_message(self, seconds=8.0):
        """The next text from the relay as JSON, or None when none came in time."""
        self.sock.settimeout(seconds)
        try:
            while True:
                first, second = self._read(2)
                length = second & 0x7F
                if length == 126:
                    length = struct.unpack(">H", self._read(2))[0]
                elif length == 127:
                    length = struct.unpack(">Q", self._read(8))[0]
                payload = self._read(length)
                if first & 0x0F == 1:
                    return json.loads(payload)
                if first & 0x0F == 9:
                    self._send(0xA, payload)
        except (socket.timeout, EOFError):
            return None

    def wait_for(self, predicate, seconds=8.0):
        deadline = time.time() + seconds
        while time.time() < deadline:
            message = self.next_message(max(0.05, deadline - time.time()))
            if message is not None and predicate(message):
                return message
        return None

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        head += bytes([0x80 | len(payload)]) if len(payload) < 126 else bytes([0xFE]) + struct.pack(">H", len(payload))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, message):
        self._send(1, json.dumps(message, separators=(",", ":")).encode())

    def close(self):
        self.sock.close()


class LocalSocket:
    """The PC's own WebSocket, while it answers: accepted, held until dropped, then refused."""

    def __init__(self):
        self.answering = False
        self.connected = threading.Event()
        self.dropped = threading.Event()


def serve_page(page, local):
    """The PC's address as the phone sees it: the page loads; its WebSocket only while local answers."""

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/ws") and local.answering:
                accept = base64.b64encode(hashlib.sha1((self.headers["Sec-WebSocket-Key"] +
                                                        "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
                self.send_response(101)
                self.send_header("Upgrade", "websocket")
                self.send_header("Connection", "Upgrade")
                self.send_header("Sec-WebSocket-Accept", accept.decode())
                self.end_headers()
                self.wfile.flush()
                local.connected.set()
                local.dropped.wait(60)
                self.close_connection = True
                return
            if self.path.split("?")[0] == "/":
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
            else:
                body = b"not found"
                self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    relay_port = free_port()
    relay_page = tempfile.NamedTemporaryFile("w", suffix=".html", delete=False)
    with open(page_path, encoding="utf-8") as source:
        page = source.read()
    relay_page.write(page)
    relay_page.close()
    relay = subprocess.Popen([relay_program, "--port", str(relay_port), "--pad-page", relay_page.name],
                             stderr=subprocess.DEVNULL)
    # The PC's copy of the page names the relay; the relay's own copy needs no address.
    local = LocalSocket()
    pc_site = serve_page(page.replace("@TESSARON_PAD_RELAY_URL@",
                                      "ws://127.0.0.1:%d/relay/phone?room=" % relay_port), local)
    profile = tempfile.mkdtemp(prefix="padrelay-profile-")
    driver = None
    try:
        check(wait_for(lambda: socket.socket().connect_ex(("127.0.0.1", relay_port)) == 0), "the relay listens")
        driver = start_browser(profile)
        run(driver, relay_port, pc_site.server_address[1], local)
        if pad_page_host:
            run_with_real_pc(driver, relay_port, pc_site.server_address[1])
    finally:
        local.dropped.set()
        if driver:
            driver.quit()
        pc_site.shutdown()
        relay.terminate()
        relay.wait(timeout=10)
        os.unlink(relay_page.name)
        shutil.rmtree(profile, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def run_with_real_pc(driver, relay_port, pc_port):
    """The program's pad server with its relay side, reached by the page only through the relay."""
    env = dict(os.environ, TESSARON_PAD_PAGE=page_path, XDG_DATA_HOME=tempfile.mkdtemp(prefix="padrelay-data-"),
               TESSARON_RELAY="ws://127.0.0.1:%d/relay/host?room=" % relay_port)
    env.pop("TESSARON_NO_RELAY", None)
    pc = subprocess.Popen([pad_page_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(line):
        pc.stdin.write(line + "\n")
        pc.stdin.flush()
        return pc.stdout.readline().rstrip("\n")

    try:
        key = ask("url").split("#", 1)[1]
        element = lambda id: driver.find_element(By.ID, id)
        driver.get("http://127.0.0.1:%d/?pc#%s" % (pc_port, key))  # the PC's own address is not this one
        check(wait_for(lambda: element("status").text == "P1", 20), "through the relay the real PC gives slot P1")
        check(ask("label 0") == "Ann", "the PC holds slot 0 for the stored name")
        touch = Fingers(driver).touch
        touch("touchStart", "btnA")
        check(wait_for(lambda: int(ask("pressed 0")) & 256 != 0), "a touch on A reaches SlotButtons(0) through the relay")
        touch("touchEnd")
        check(wait_for(lambda: ask("held 0") == "0"), "lifting the finger releases A")
    finally:
        pc.stdin.close()
        pc.wait(timeout=10)
        shutil.rmtree(env["XDG_DATA_HOME"], ignore_errors=True)


def run(driver, relay_port, pc_port, local):
    element = lambda id: driver.find_element(By.ID, id)
    status = lambda: element("status").text

    touch = Fingers(driver).touch

    key = "Qm9vbS1rZXktZm9yLXJlbGF5"
    host = HostClient(relay_port, hashlib.sha256(key.encode()).hexdigest())
    driver.get("http://127.0.0.1:%d/#%s" % (pc_port, key))
    check(wait_for(lambda: "shown" in element("namePrompt").get_attribute("class")), "the name prompt is shown")
    opened = host.wait_for(lambda m: "o" in m)
    check(opened is not None, "the phone reached the PC's room on the relay")
    phone = opened["o"] if opened else -1
    element("nameInput").send_keys("Ann")
    element("nameOk").click()
    hello = host.wait_for(lambda m: m.get("m") == phone and "hello" in m.get("d", ""))
    check(hello is not None and json.loads(hello["d"])["hello"] == "Ann", "its hello carries the name")
    host.send({"m": phone, "d": json.dumps({"slot": 0, "name": "Ann"})})
    check(wait_for(lambda: status() == "P1"), "the PC's slot message reaches the page")

    touch("touchStart", "btnA")
    check(host.wait_for(lambda m: m.get("m") == phone and m.get("d") == "256") is not None,
          "a touch on A arrives at the PC as the mask 256")
    touch("touchEnd")
    check(host.wait_for(lambda m: m.get("m") == phone and m.get("d") == "0") is not None, "lifting releases it")

    # The PC ends the phone's pipe: the page comes back through the relay and says hello again.
    host.send({"c": phone})
    again = host.wait_for(lambda m: "o" in m)
    check(again is not None and again["o"] != phone, "the page rejoins the room with a fresh id")
    if again:
        check(host.wait_for(lambda m: m.get("m") == again["o"] and "hello" in m.get("d", "")) is not None,
              "and says hello again")
    host.close()

    # A page that reached the PC directly stays off the relay; when that connection drops and the
    # PC does not answer again, the page waits a few seconds for it, then takes the relay.
    local.answering = True
    dropped_key = "ZHJvcHBlZC1rZXk"
    third = HostClient(relay_port, hashlib.sha256(dropped_key.encode()).hexdigest())
    driver.get("http://127.0.0.1:%d/?again#%s" % (pc_port, dropped_key))  # a new page, not a new fragment
    check(local.connected.wait(10), "the page opens its WebSocket to the PC's own address")
    check(third.next_message(2) is None, "and does not join the relay while that holds")
    local.answering = False
    dropped_at = time.time()
    local.dropped.set()
    check(third.wait_for(lambda m: "o" in m, 15) is not None, "after the drop the page joins the relay room")
    check(time.time() - dropped_at >= 3, "but only after giving the PC a few seconds to come back")
    third.close()

    # The relay's own copy of the page goes to the relay at once; a key past one SHA-256 block.
    long_key = "x" * 40 + "-Zz0123456789-" + "y" * 30
    second = HostClient(relay_port, hashlib.sha256(long_key.encode()).hexdigest())
    driver.get("http://127.0.0.1:%d/pad/#%s" % (relay_port, long_key))
    check(second.wait_for(lambda m: "o" in m, 5) is not None, "the relay's page joins the room of a long key")
    second.close()


sys.exit(main())
