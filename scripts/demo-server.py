#!/usr/bin/env python3
"""The demo's download server: serves one folder over HTTP on 127.0.0.1, at a pace.

    demo-server.py FOLDER [--rate-kibps N] [--while-pid PID]

Started by scripts/run-demo.sh. It binds a port the system picks and prints its base URL
("http://127.0.0.1:PORT") as the first line of standard output. Every response shares one
download rate of N KiB/s (0: no limit), so an install from it takes as long as on a slow line
and the launcher's progress, Pause and Cancel can be seen. With --while-pid it ends by itself
once that process has ended, so a demo that was killed leaves no server behind.
"""
import argparse
import functools
import http.server
import os
import signal
import sys
import threading
import time

PIECE = 16 * 1024


class Pace:
    """One rate shared by every connection: each piece of a response waits for its turn."""

    def __init__(self, bytes_per_second):
        self.rate = bytes_per_second
        self.lock = threading.Lock()
        self.next_free = time.monotonic()

    def wait_for(self, size):
        if self.rate <= 0:
            return
        with self.lock:
            start = max(time.monotonic(), self.next_free)
            self.next_free = start + size / self.rate
            done = self.next_free
        delay = done - time.monotonic()
        if delay > 0:
            time.sleep(delay)


class Handler(http.server.SimpleHTTPRequestHandler):
    pace = None

    def copyfile(self, source, outputfile):
        while True:
            piece = source.read(PIECE)
            if not piece:
                return
            self.pace.wait_for(len(piece))
            outputfile.write(piece)

    def log_message(self, format, *args):
        # Requests are not news; errors still reach standard error through log_error.
        pass

    def log_error(self, format, *args):
        sys.stderr.write("demo-server: %s\n" % (format % args))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A paused or cancelled download closes its connection in the middle of a response.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            return
        super().handle_error(request, client_address)


def end_when_gone(pid, server):
    while True:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        except PermissionError:
            pass
        time.sleep(0.5)
    server.shutdown()


def main():
    parser = argparse.ArgumentParser(description="Serve a download folder on 127.0.0.1 at a pace.")
    parser.add_argument("folder")
    parser.add_argument("--rate-kibps", type=int, default=0, help="shared download rate in KiB/s (0: no limit)")
    parser.add_argument("--while-pid", type=int, help="end once this process has ended")
    args = parser.parse_args()
    if not os.path.isdir(args.folder):
        parser.error("%s is not a folder" % args.folder)
    if args.rate_kibps < 0:
        parser.error("--rate-kibps must be 0 or more")

    Handler.pace = Pace(args.rate_kibps * 1024)
    handler = functools.partial(Handler, directory=os.path.abspath(args.folder))
    server = Server(("127.0.0.1", 0), handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    if args.while_pid:
        threading.Thread(target=end_when_gone, args=(args.while_pid, server), daemon=True).start()
    print("http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
