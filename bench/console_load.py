#!/usr/bin/env python3
"""The web console in use, as an operator's browser uses it.

    console_load.py HOST PORT NAME [--only stream|records] < password

Logs in, then until SIGTERM or SIGINT: keeps the Live tab's decision stream
open and counts its events (when the service drops the stream, it connects
again, as a browser's EventSource does, and counts the cut), and in a loop
asks for the newest 100 records and the page after them, as the Records tab
does (--only: one of the two, to tell their costs apart). Prints "ready"
once the stream is open and the first query answered, and at the end one
line:

    console events=N cuts=N queries=N query_errors=N query_p50_ms=X query_p99_ms=X query_max_ms=X cpu_s=X

(cpu_s: this client's own CPU time, which the machine also had to give.)
"""

import argparse
import http.client
import json
import os
import signal
import sys
import threading
import time

EVENT = b"event: decision\n"


class Console:
    def __init__(self, host, port):
        self.host = host
        self.port = port
        self.cookie = None

    def connect(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=10)

    def login(self, name, password):
        connection = self.connect()
        connection.request("POST", "/api/v1/login", json.dumps({"name": name, "password": password}),
                           {"Content-Type": "application/json"})
        answer = connection.getresponse()
        answer.read()
        if answer.status != 200:
            raise SystemExit(f"console_load: login answered {answer.status}")
        for header, value in answer.getheaders():
            if header.lower() == "set-cookie" and value.startswith("tolvane_session="):
                self.cookie = value.split(";", 1)[0]
        if not self.cookie:
            raise SystemExit("console_load: the login set no session cookie")
        connection.close()


class Stream(threading.Thread):
    """Counts the decision events of the stream, connecting again after a cut."""

    def __init__(self, console, stopping):
        super().__init__(daemon=True)
        self.console = console
        self.stopping = stopping
        self.events = 0
        self.cuts = 0
        self.opened = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.read_once()
            except (OSError, http.client.HTTPException):
                pass
            if not self.stopping.is_set():
                self.cuts += 1
                time.sleep(0.1)

    def read_once(self):
        connection = self.console.connect()
        connection.request("GET", "/api/v1/decisions/stream", headers={"Cookie": self.console.cookie})
        answer = connection.getresponse()
        if answer.status != 200:
            raise SystemExit(f"console_load: the stream answered {answer.status}")
        self.opened.set()
        tail = b""
        while not self.stopping.is_set():
            data = answer.read1(64 * 1024)
            if not data:
                return
            # An event's marker may be split between two reads.
            text = tail + data
            self.events += text.count(EVENT)
            tail = text[-(len(EVENT) - 1):]


def percentile(ordered, p):
    return ordered[min(int(p * (len(ordered) - 1) + 0.5), len(ordered) - 1)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("name")
    parser.add_argument("--only", choices=("stream", "records"))
    arguments = parser.parse_args()
    console = Console(arguments.host, arguments.port)
    console.login(arguments.name, sys.stdin.readline().rstrip("\n"))

    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    stream = Stream(console, stopping)
    if arguments.only != "records":
        stream.start()
        if not stream.opened.wait(10):
            raise SystemExit("console_load: the stream did not open")
    if arguments.only == "stream":
        print("ready", flush=True)
        while not stopping.wait(0.5):
            pass

    queries = errors = 0
    latencies = []
    connection = console.connect()
    path = "/api/v1/records?limit=100"
    while not stopping.is_set():
        started = time.monotonic()
        try:
            connection.request("GET", path, headers={"Cookie": console.cookie})
            answer = connection.getresponse()
            body = answer.read()
        except (OSError, http.client.HTTPException):
            errors += 1
            connection.close()
            connection = console.connect()
            continue
        latencies.append((time.monotonic() - started) * 1000)
        queries += 1
        if answer.status != 200:
            errors += 1
            path = "/api/v1/records?limit=100"
            continue
        if queries == 1:
            print("ready", flush=True)
        # The newest page, then the one after it, then the newest again.
        cursor = json.loads(body).get("next_cursor")
        first_page = "cursor" not in path
        path = f"/api/v1/records?limit=100&cursor={cursor}" if first_page and cursor is not None else \
            "/api/v1/records?limit=100"
    latencies.sort()
    shown = [f"{percentile(latencies, p):.1f}" if latencies else "na" for p in (0.5, 0.99, 1.0)]
    print(f"console events={stream.events} cuts={stream.cuts} queries={queries} query_errors={errors} "
          f"query_p50_ms={shown[0]} query_p99_ms={shown[1]} query_max_ms={shown[2]} "
          f"cpu_s={os.times().user + os.times().system:.2f}", flush=True)


if __name__ == "__main__":
    main()
