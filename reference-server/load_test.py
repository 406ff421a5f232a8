#!/usr/bin/python3
"""Load test of VI-1's web service on this machine's loopback interface.

Starts the service itself (a given vi1_service.py, or gunicorn with
gunicorn.conf.py), on a free port of 127.0.0.1 with a fresh key and
database, and measures:

  1. capacity: requests per second and latency percentiles of update checks
     and feedback posts at 1, 50 and 200 concurrent clients, each request on
     its own connection as the plug-in makes it;
  2. slow clients: while SLOW connections each send one byte every 10 s
     (and reconnect once a second when the service drops them), 20 normal
     clients make update checks; how many succeed within the plug-in's 10 s.

Every phase is bounded in time and in requests, and the script stops by
itself. All traffic goes to 127.0.0.1; clients take source addresses from
127.0.0.0/8 (all of it is loopback) so that the service sees many clients
rather than one, and the slow connections come from their own addresses.

    /usr/bin/python3 load_test.py --service vi1_service.py
    /usr/bin/python3 load_test.py --service /tmp/old/vi1_service.py
    /usr/bin/python3 load_test.py --service vi1_service.py --gunicorn
    /usr/bin/python3 load_test.py --service vi1_service.py --nginx   # nginx -> gunicorn

The service runs with a soft descriptor limit of 1024 (--service-nofile), as
a service started by systemd without LimitNOFILE has; this script raises its
own limit to what the slow phase needs. Feedback rate limiting is switched
off for the capacity phase (it is there to refuse floods).
"""
import argparse
import json
import os
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = "127.0.0.1"
KEY = "L0adTestKey-" + "x" * 52
CLIENT_TIMEOUT_SECONDS = 10.0  # about what the plug-in waits

LATEST_BODY = b'{\r\n  "client_version": "1.0.1"\r\n}'
FEEDBACK_BODY = json.dumps({
    "category": "bug", "message": "The sub voice clicks on fast slides. " * 8, "plugin_name": "VI-1",
    "plugin_version": "1.0.1", "os_name": "Windows 11", "daw_name": "Reaper"}, indent=2).replace(
        "\n", "\r\n").encode("ascii")


def request_bytes(path, body):
    return (b"POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n%s" % (path.encode(), HOST.encode(), len(body), body))


LATEST = request_bytes("/v1/vi1/latest-version", LATEST_BODY)
FEEDBACK = request_bytes("/v1/vi1/feedback", FEEDBACK_BODY)


def one_exchange(port, request, source):
    """(HTTP code or None, seconds) of one request on its own connection."""
    started = time.monotonic()
    try:
        with socket.create_connection((HOST, port), timeout=CLIENT_TIMEOUT_SECONDS,
                                      source_address=(source, 0)) as client:
            client.sendall(request)
            answer = b""
            while True:
                remaining = CLIENT_TIMEOUT_SECONDS - (time.monotonic() - started)
                if remaining <= 0:
                    return None, time.monotonic() - started
                client.settimeout(remaining)
                chunk = client.recv(65536)
                if not chunk:
                    break
                answer += chunk
        code = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.") else None
        return code, time.monotonic() - started
    except (OSError, ValueError, IndexError):
        return None, time.monotonic() - started


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def run_clients(port, request, clients, seconds, max_requests, first_source=0):
    """`clients` threads making requests back to back until `seconds` have
    passed or `max_requests` have started."""
    results, lock = [], threading.Lock()
    started_count = [0]
    deadline = time.monotonic() + seconds

    def client(index):
        # 127.0.1.1 to 127.0.1.250, then 127.0.2.x: one address per client.
        number = first_source + index
        source = "127.0.%d.%d" % (1 + number // 250, 1 + number % 250)
        while time.monotonic() < deadline:
            with lock:
                if started_count[0] >= max_requests:
                    return
                started_count[0] += 1
            outcome = one_exchange(port, request, source)
            with lock:
                results.append(outcome)

    threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(clients)]
    begin = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(seconds + CLIENT_TIMEOUT_SECONDS + 5)
    elapsed = time.monotonic() - begin
    ok = [seconds_taken for code, seconds_taken in results if code == 200]
    return {
        "clients": clients, "requests": len(results), "ok": len(ok),
        "failed": len(results) - len(ok), "seconds": round(elapsed, 1),
        "ok_per_second": round(len(ok) / elapsed, 1),
        "p50_ms": round(1000 * percentile(ok, 0.50), 1), "p99_ms": round(1000 * percentile(ok, 0.99), 1),
    }


class SlowClients:
    """SLOW connections from `addresses` source addresses, each sending one
    byte of a request head every 10 s; a dropped connection is made again
    after a second. One thread, one selector."""

    def __init__(self, port, count, addresses):
        self.port, self.count, self.addresses = port, count, addresses
        self.stop = threading.Event()
        self.open_now = 0
        self.reconnects = 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def connect(self, index):
        source = "127.0.0.%d" % (2 + index % self.addresses) if self.addresses <= 250 else \
            "127.3.%d.%d" % (index % self.addresses // 250, 1 + index % self.addresses % 250)
        client = socket.socket()
        client.setblocking(False)
        try:
            client.bind((source, 0))
            client.connect_ex((HOST, self.port))
        except OSError:
            client.close()
            return None
        return client

    def run(self):
        head = b"POST /v1/vi1/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"a" * 10000
        selector = selectors.DefaultSelector()
        slots = {}  # index -> (socket, bytes sent, next send time)
        retry_at = {index: time.monotonic() + index * 0.002 for index in range(self.count)}
        while not self.stop.is_set():
            now = time.monotonic()
            for index, when in list(retry_at.items()):
                if when <= now:
                    del retry_at[index]
                    client = self.connect(index)
                    if client is None:
                        retry_at[index] = now + 1
                        continue
                    slots[index] = (client, 0, now + 0.5 + (index % 100) / 10)
                    selector.register(client, selectors.EVENT_READ, index)
            for index, (client, sent, when) in list(slots.items()):
                if when <= now:
                    try:
                        client.send(head[sent:sent + 1])
                        slots[index] = (client, sent + 1, now + 10)
                    except OSError:
                        pass  # seen as closed below
            for key, _ in selector.select(0.1):
                index = key.data
                client = slots[index][0]
                try:
                    data = client.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    selector.unregister(client)
                    client.close()
                    del slots[index]
                    retry_at[index] = time.monotonic() + 1
                    self.reconnects += 1
            self.open_now = len(slots)
        for client, _, _ in slots.values():
            client.close()
        selector.close()


def free_port():
    with socket.socket() as probe:
        probe.bind((HOST, 0))
        return probe.getsockname()[1]


NGINX_CONF = """worker_processes 1;
worker_rlimit_nofile 8192;
pid %(folder)s/nginx.pid;
error_log %(folder)s/nginx-error.log crit;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path %(folder)s/body;
    proxy_temp_path %(folder)s/proxy;
    fastcgi_temp_path %(folder)s/fastcgi;
    uwsgi_temp_path %(folder)s/uwsgi;
    scgi_temp_path %(folder)s/scgi;
    limit_conn_zone $binary_remote_addr zone=vi1_connections:10m;
    server {
        listen 127.0.0.1:%(port)d;
        keepalive_timeout 0;
        client_header_timeout 5s;
        client_body_timeout 5s;
        send_timeout 5s;
        client_max_body_size 64k;
        client_body_buffer_size 64k;
        limit_conn vi1_connections 16;
        location / {
            proxy_pass http://127.0.0.1:%(upstream)d;
            proxy_http_version 1.0;
            proxy_request_buffering on;
            proxy_set_header X-Forwarded-For $remote_addr;
            proxy_connect_timeout 2s;
            proxy_read_timeout 10s;
        }
    }
}
"""


def start_nginx(folder, upstream, limit_descriptors):
    """nginx on a free loopback port in front of `upstream`, with the limits
    of deploy/nginx-vi1.conf that do not need TLS (no per-address request
    rate either: every client of this test is one of few addresses)."""
    port = free_port()
    conf = os.path.join(folder, "nginx.conf")
    with open(conf, "w") as file:
        file.write(NGINX_CONF % {"folder": folder, "port": port, "upstream": upstream})
    process = subprocess.Popen(["nginx", "-c", conf, "-p", folder, "-g", "daemon off;"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit_descriptors)
    for _ in range(200):
        if one_exchange(port, LATEST, HOST)[0] == 200:
            return process, port
        time.sleep(0.05)
    raise SystemExit("nginx did not start")


def start_service(arguments, folder):
    key_file = os.path.join(folder, "key")
    with open(key_file, "w") as file:
        file.write(KEY)
    db = os.path.join(folder, "feedback.sqlite3")
    nofile = arguments.service_nofile

    def limit_descriptors():
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(nofile, hard), hard))

    service = os.path.abspath(arguments.service)
    if arguments.gunicorn:
        port = free_port()
        environment = dict(os.environ, VI1_KEY_FILE=key_file, VI1_DB=db, VI1_BIND="%s:%d" % (HOST, port),
                           VI1_FEEDBACK_PER_HOUR="0", VI1_TRUSTED_PROXIES=HOST)
        process = subprocess.Popen(
            ["gunicorn", "--config", os.path.join(os.path.dirname(service), "gunicorn.conf.py"),
             "vi1_service:create_app()"], cwd=os.path.dirname(service), env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit_descriptors)
        for _ in range(200):
            if one_exchange(port, LATEST, HOST)[0] == 200:
                break
            time.sleep(0.05)
        else:
            raise SystemExit("gunicorn did not start")
        if arguments.nginx:
            nginx, nginx_port = start_nginx(folder, port, limit_descriptors)
            return [nginx, process], nginx_port
        return [process], port
    help_text = subprocess.run([sys.executable, service, "--help"], stdout=subprocess.PIPE).stdout.decode()
    extra = ["--feedback-per-hour", "0"] if "--feedback-per-hour" in help_text else []
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen(
        [sys.executable, service, "--key-file", key_file, "--db", db, "--port", "0", "--port-file", port_file]
        + extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=limit_descriptors)
    while not os.path.exists(port_file):
        if process.poll() is not None:
            raise SystemExit("the service did not start")
        time.sleep(0.02)
    with open(port_file) as file:
        return [process], int(file.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--service", default=os.path.join(HERE, "vi1_service.py"), help="vi1_service.py to run")
    parser.add_argument("--gunicorn", action="store_true", help="run it under gunicorn with gunicorn.conf.py")
    parser.add_argument("--nginx", action="store_true", help="and nginx in front of gunicorn, as deployed")
    parser.add_argument("--seconds", type=float, default=4, help="length of each capacity run (default: 4)")
    parser.add_argument("--max-requests", type=int, default=20000, help="requests per capacity run at most")
    parser.add_argument("--slow", type=int, default=1000, help="slow connections (default: 1000)")
    parser.add_argument("--slow-addresses", type=int, default=1, help="source addresses they come from")
    parser.add_argument("--slow-seconds", type=float, default=20, help="length of the slow-client run")
    parser.add_argument("--service-nofile", type=int, default=1024, help="the service's soft descriptor limit")
    parser.add_argument("--skip-capacity", action="store_true")
    parser.add_argument("--skip-slow", action="store_true")
    arguments = parser.parse_args()
    arguments.gunicorn = arguments.gunicorn or arguments.nginx
    for program in (["gunicorn"] if arguments.gunicorn else []) + (["nginx"] if arguments.nginx else []):
        if not shutil.which(program):
            parser.error("%s is not installed" % program)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = arguments.slow + 400
    if soft < needed:
        if hard != resource.RLIM_INFINITY and hard < needed:
            parser.error("this process may open only %d descriptors; the slow run needs %d" % (hard, needed))
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))

    report = {"service": arguments.service, "gunicorn": arguments.gunicorn, "nginx": arguments.nginx}
    with tempfile.TemporaryDirectory() as folder:
        processes, port = start_service(arguments, folder)
        try:
            if not arguments.skip_capacity:
                for name, request in (("latest-version", LATEST), ("feedback", FEEDBACK)):
                    for clients in (1, 50, 200):
                        result = run_clients(port, request, clients, arguments.seconds, arguments.max_requests)
                        report.setdefault(name, []).append(result)
                        print("%-14s %s" % (name, json.dumps(result)), flush=True)
                        time.sleep(1)  # let closed connections settle
            if not arguments.skip_slow:
                slow = SlowClients(port, arguments.slow, arguments.slow_addresses)
                slow.thread.start()
                time.sleep(5)  # the slow connections are made within 2 s
                opened = slow.open_now
                result = run_clients(port, LATEST, 20, arguments.slow_seconds, arguments.max_requests,
                                     first_source=500)
                result.update(slow_connections=arguments.slow, slow_addresses=arguments.slow_addresses,
                              slow_open_at_start=opened, slow_open_at_end=slow.open_now,
                              slow_dropped_by_service=slow.reconnects)
                slow.stop.set()
                slow.thread.join()
                report["slow"] = result
                print("%-14s %s" % ("slow clients", json.dumps(result)), flush=True)
                time.sleep(2)
                code, seconds = one_exchange(port, LATEST, HOST)
                report["after_slow"] = {"code": code, "ms": round(1000 * seconds, 1)}
                print("%-14s %s" % ("afterwards", json.dumps(report["after_slow"])), flush=True)
        finally:
            for process in processes:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
