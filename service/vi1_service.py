#!/usr/bin/python3
"""Wren Audio's web service for VI-1: feedback and the latest released version.

Two JSON endpoints that the plug-in posts to:

  POST /v1/vi1/feedback        stores one piece of user feedback in SQLite
  POST /v1/vi1/latest-version  tells the plug-in which version is the newest

Every answer is one JSON object with "status", "message", "user" and
"signature", the HMAC-SHA-256 of "status|message|user" under the key shared
with the plug-in. `--misbehave KIND` turns the service into a faulty peer for
the plug-in's tests. Python standard library only; see README.md.
"""
import argparse
import datetime
import hashlib
import hmac
import http.server
import json
import os
import signal
import socket
import socketserver
import sqlite3
import ssl
import sys
import tempfile
import threading
import traceback
import urllib.parse
from contextlib import closing

FEEDBACK_PATH = "/v1/vi1/feedback"
LATEST_VERSION_PATH = "/v1/vi1/latest-version"

FEEDBACK_KEYS = ("category", "message", "plugin_name", "plugin_version", "os_name", "daw_name")
CATEGORIES = ("feature", "bug", "other")

MAX_MESSAGE_CHARS = 4000  # Unicode code points, not UTF-16 units or bytes
MAX_FIELD_CHARS = 200  # every feedback field other than "message"
MAX_CLIENT_VERSION_CHARS = 64


def largest_feedback_body_bytes():
    """The size of the largest feedback request that passes validation, as the
    plug-in writes it: JUCE's multi-line JSON layout (CR LF line breaks,
    two-space indentation, ": " after each key) with every character outside
    printable ASCII as a \\u escape, which makes a character outside the BMP
    a surrogate pair of 12 bytes. The widest case is every text at its
    limit in such characters and the longest category."""
    widest = {"category": max(CATEGORIES, key=len)}
    for name in FEEDBACK_KEYS[1:]:
        widest[name] = "\U0001F3B8" * (MAX_MESSAGE_CHARS if name == "message" else MAX_FIELD_CHARS)
    return len(json.dumps(widest, indent=2, ensure_ascii=True).replace("\n", "\r\n").encode("ascii"))


# Requests above this are refused before their body is read. The
# latest-version request is far smaller, so one bound serves both.
MAX_BODY_BYTES = largest_feedback_body_bytes()

DEFAULT_LATEST_VERSION = "1.0.1"
DEFAULT_RELEASE_URL = "https://wrenaudio.com/vi-1/releases/latest"
DEFAULT_PORT = 8443

THANK_YOU = "Thank you for your feedback."
UNAVAILABLE = "Service temporarily unavailable"

# A client that connects and then sends nothing must not hold a thread forever.
CONNECTION_TIMEOUT_SECONDS = 30
# After refusing a body it did not read, the service reads and discards what
# the client still sends, up to this much, so that closing the socket with
# unread bytes does not reset the connection before the client has read the
# refusal.
DISCARD_LIMIT_BYTES = 1 << 20
DISCARD_TIMEOUT_SECONDS = 2
LISTEN_BACKLOG = 64

MISBEHAVIOURS = ("unsigned", "bad-signature", "refuse-500", "status-caps", "oversized",
                 "array", "empty", "null", "no-message", "hang")
# Faulty answers that still carry the normal answer's verdict, so accepted
# feedback is stored as usual; every other kind stores nothing.
MISBEHAVIOURS_THAT_STORE = ("unsigned", "bad-signature", "status-caps")
OVERSIZED_BODY_BYTES = 70000


def hmac_sha256_hex(key, text):
    """HMAC-SHA-256 (RFC 2104) of the UTF-8 text, as 64 lowercase hex digits.

    key is text (taken as its UTF-8 bytes) or bytes."""
    key_bytes = key.encode("utf-8") if isinstance(key, str) else bytes(key)
    return hmac.new(key_bytes, text.encode("utf-8"), hashlib.sha256).hexdigest()


def sign(key: str, status, message, user) -> str:
    """The signature the plug-in checks: over "status|message|user", with empty
    parts keeping their place ("error||" for an error without message)."""
    return hmac_sha256_hex(key, status + "|" + message + "|" + user)


def signed_envelope(key, status, message, user="", extra=None):
    """The answer object in the order the service writes it: status, message,
    user, the endpoint's own keys, signature."""
    envelope = {"status": status, "message": message, "user": user}
    envelope.update(extra or {})
    envelope["signature"] = sign(key, status, message, user)
    return envelope


class Refusal(Exception):
    """A request the service turns down: HTTP code and an English reason."""

    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


# ---------------------------------------------------------------------------
# Request validation


def _refuse_duplicate_keys(pairs):
    seen = {}
    for name, value in pairs:
        if name in seen:
            raise Refusal(400, "The request body has a key more than once.")
        seen[name] = value
    return seen


def _refuse_constant(name):
    raise Refusal(400, "The request body is not valid JSON (NaN and Infinity are not allowed).")


def parse_json_object(headers, body):
    """The request body as a dict, after the checks that both endpoints share."""
    content_type = headers.get("Content-Type")
    if content_type is None:
        raise Refusal(400, "The request has no Content-Type; it must be application/json.")
    if content_type.split(";", 1)[0].strip().lower() != "application/json":
        raise Refusal(400, "The Content-Type must be application/json.")
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise Refusal(400, "The request body is not valid UTF-8.")
    try:
        value = json.loads(text, object_pairs_hook=_refuse_duplicate_keys, parse_constant=_refuse_constant)
    except ValueError:
        raise Refusal(400, "The request body is not valid JSON.")
    except RecursionError:
        raise Refusal(400, "The request body nests too deeply.")
    if not isinstance(value, dict):
        raise Refusal(400, "The request body must be a JSON object.")
    return value, text


def _check_text(fields, name, max_chars):
    value = fields[name]
    if not isinstance(value, str):
        raise Refusal(400, '"%s" must be a string.' % name)
    try:
        # A lone UTF-16 surrogate written as a \u escape parses but is no text.
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise Refusal(400, '"%s" contains an invalid \\u escape (a lone surrogate).' % name)
    if len(value) > max_chars:
        raise Refusal(400, '"%s" is longer than %d characters.' % (name, max_chars))
    return value


def validate_feedback(fields):
    """The six feedback texts, in column order; raises Refusal."""
    missing = [name for name in FEEDBACK_KEYS if name not in fields]
    if missing:
        raise Refusal(400, "The request is missing %s." % ", ".join('"%s"' % name for name in missing))
    if any(name not in FEEDBACK_KEYS for name in fields):
        raise Refusal(400, "The request has a key other than %s." % ", ".join('"%s"' % name for name in FEEDBACK_KEYS))
    texts = {}
    for name in FEEDBACK_KEYS:
        texts[name] = _check_text(fields, name, MAX_MESSAGE_CHARS if name == "message" else MAX_FIELD_CHARS)
    if texts["category"] not in CATEGORIES:
        raise Refusal(400, '"category" must be one of %s.' % ", ".join('"%s"' % c for c in CATEGORIES))
    if not texts["message"].strip():
        raise Refusal(400, '"message" is empty.')
    return texts


def validate_latest_version(fields):
    """The client's version text; other keys are ignored so that a later
    plug-in may send more. Raises Refusal."""
    if "client_version" not in fields:
        raise Refusal(400, 'The request is missing "client_version".')
    return _check_text(fields, "client_version", MAX_CLIENT_VERSION_CHARS)


# ---------------------------------------------------------------------------
# Storage

COLUMNS = ("id", "received_at", "category", "message", "plugin_name", "plugin_version", "os_name", "daw_name",
           "raw_body")

CREATE_TABLE = """CREATE TABLE IF NOT EXISTS feedback (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    received_at TEXT NOT NULL,
    category TEXT NOT NULL,
    message TEXT NOT NULL,
    plugin_name TEXT NOT NULL,
    plugin_version TEXT NOT NULL,
    os_name TEXT NOT NULL,
    daw_name TEXT NOT NULL,
    raw_body TEXT NOT NULL
)"""

SQLITE_BUSY_TIMEOUT_SECONDS = 10


class FeedbackStore:
    """The feedback table in one SQLite file. Each insert opens its own
    connection, so request threads share nothing but the lock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        with closing(self._connect()) as connection, connection:
            connection.execute(CREATE_TABLE)

    def _connect(self):
        return sqlite3.connect(self.path, timeout=SQLITE_BUSY_TIMEOUT_SECONDS)

    def add(self, texts, raw_body):
        received_at = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
        received_at = received_at.replace("+00:00", "Z")
        row = (received_at,) + tuple(texts[name] for name in FEEDBACK_KEYS) + (raw_body,)
        with self.lock, closing(self._connect()) as connection, connection:
            connection.execute("INSERT INTO feedback (%s) VALUES (%s)" % (", ".join(COLUMNS[1:]),
                                                                         ", ".join("?" * len(row))), row)


def dump_rows(path):
    """Every stored row, oldest first, as dicts with all columns."""
    if not os.path.isfile(path):
        raise OSError("no feedback database at %s" % path)
    uri = "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))
    with closing(sqlite3.connect(uri, uri=True, timeout=SQLITE_BUSY_TIMEOUT_SECONDS)) as connection:
        has_table = connection.execute(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'feedback'").fetchone()
        if not has_table:
            return []
        cursor = connection.execute("SELECT %s FROM feedback ORDER BY id" % ", ".join(COLUMNS))
        return [dict(zip(COLUMNS, row)) for row in cursor]


# ---------------------------------------------------------------------------
# Answers


class Answer:
    """What the service sends back: HTTP code and body bytes (None: no answer
    at all, the connection is held until the server shuts down)."""

    def __init__(self, code, body):
        self.code = code
        self.body = body


def encode(value):
    return json.dumps(value).encode("utf-8")


def misbehave(kind, key, code, envelope):
    """The faulty answer of KIND in place of the normal signed `envelope`."""
    status, message, user = envelope["status"], envelope["message"], envelope["user"]
    if kind == "unsigned":
        return Answer(code, encode({k: v for k, v in envelope.items() if k != "signature"}))
    if kind == "bad-signature":
        return Answer(code, encode(dict(envelope, signature=sign(key, status, message, user + " (altered)"))))
    if kind == "refuse-500":
        return Answer(500, encode(signed_envelope(key, "error", UNAVAILABLE)))
    if kind == "status-caps":
        caps = status.upper()
        return Answer(code, encode(dict(envelope, status=caps, signature=sign(key, caps, message, user))))
    if kind == "oversized":
        padded = dict(envelope, filler="")
        padding = OVERSIZED_BODY_BYTES - len(encode(padded))
        padded["filler"] = "x" * padding
        return Answer(code, encode(padded))
    if kind == "array":
        return Answer(200, b"[]")
    if kind == "empty":
        return Answer(200, b"")
    if kind == "null":
        return Answer(200, b"null")
    if kind == "no-message":
        return Answer(200, encode({"status": "error", "user": "", "signature": sign(key, "error", "", "")}))
    if kind == "hang":
        return Answer(None, None)
    raise ValueError("unknown misbehaviour " + kind)


class Service:
    """Everything an answer depends on: the key, the store, the version on
    offer and the misbehaviour, shared read-only by the request threads."""

    def __init__(self, key, store, latest_version, release_url, misbehaviour=None):
        self.key = key
        self.store = store
        self.latest_version = latest_version
        self.release_url = release_url
        self.misbehaviour = misbehaviour

    def refusal(self, code, reason):
        return Answer(code, encode(signed_envelope(self.key, "error", reason)))

    def answer(self, path, headers, body):
        """The answer to a POST whose body has been read in full."""
        store = None
        try:
            fields, text = parse_json_object(headers, body)
            if path == FEEDBACK_PATH:
                texts = validate_feedback(fields)
                store = (texts, text)
                code, envelope = 200, signed_envelope(self.key, "ok", THANK_YOU)
            else:
                validate_latest_version(fields)
                code, envelope = 200, signed_envelope(self.key, "ok", "", extra={
                    "latest_version": self.latest_version, "release_url": self.release_url})
        except Refusal as refusal:
            code, envelope = refusal.code, signed_envelope(self.key, "error", refusal.reason)

        if store and (self.misbehaviour is None or self.misbehaviour in MISBEHAVIOURS_THAT_STORE):
            try:
                self.store.add(*store)
            except sqlite3.Error:
                traceback.print_exc()
                return self.refusal(500, "The feedback could not be stored. Please try again later.")
        if self.misbehaviour:
            return misbehave(self.misbehaviour, self.key, code, envelope)
        return Answer(code, encode(envelope))


# ---------------------------------------------------------------------------
# HTTP


class RequestHandler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1 so that a client sending "Expect: 100-continue" gets its 100 at
    # once; every connection still carries exactly one exchange.
    protocol_version = "HTTP/1.1"
    server_version = "VI1Service/1"
    timeout = CONNECTION_TIMEOUT_SECONDS

    def version_string(self):
        return self.server_version

    def setup(self):
        # TLS sockets come from accept() without a handshake, so that a slow
        # client delays only its own thread, not the accept loop.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(self.timeout)
            self.request.do_handshake()
        super().setup()

    def handle_one_request(self):
        # One request per connection; every method but POST is refused here
        # rather than with the base class's HTML 501 page.
        self.close_connection = True
        self.unread_body_bytes = 0
        try:
            self.raw_requestline = self.rfile.readline(65537)  # the base class's line limit + 1
            if len(self.raw_requestline) > 65536:
                self.requestline, self.request_version, self.command = "", "", ""
                self.send_error(414)
                return
            if not self.raw_requestline or not self.parse_request():
                return
            self.handle_request()
            self.wfile.flush()
            self.discard_unread_body()
        except TimeoutError:
            pass

    def declared_length(self):
        """Content-Length as an int; raises Refusal when it is missing or bad."""
        values = self.headers.get_all("Content-Length") or []
        if not values:
            raise Refusal(411, "The request needs a Content-Length header.")
        if len(set(v.strip() for v in values)) != 1 or not values[0].strip().isdigit():
            raise Refusal(400, "The Content-Length header is not a single decimal number.")
        return int(values[0].strip())

    def handle_request(self):
        service = self.server.service
        path = urllib.parse.urlsplit(self.path).path
        try:
            length, length_refusal = self.declared_length(), None
        except Refusal as refusal:
            length, length_refusal = None, refusal
        self.unread_body_bytes = length or 0
        if length_refusal and length_refusal.code == 400:
            self.unread_body_bytes = DISCARD_LIMIT_BYTES  # a body of unknown length may follow
        if self.headers.get("Transfer-Encoding"):
            self.unread_body_bytes = DISCARD_LIMIT_BYTES
            length_refusal = Refusal(411, "Chunked requests are not accepted; send a Content-Length.")
        if length_refusal is None and length > MAX_BODY_BYTES:
            length_refusal = Refusal(413, "The request body is larger than %d bytes." % MAX_BODY_BYTES)

        if self.command != "POST":
            return self.send_answer(service.refusal(405, "Only POST is accepted."), [("Allow", "POST")])
        if path not in (FEEDBACK_PATH, LATEST_VERSION_PATH):
            return self.send_answer(service.refusal(404, "There is no endpoint at this path."))
        if length_refusal:
            return self.send_answer(service.refusal(length_refusal.code, length_refusal.reason))

        body = self.rfile.read(length)
        self.unread_body_bytes = 0
        if len(body) < length:
            return  # the client went away mid-body: nobody to answer
        if self.server.verbose:
            self.log_message("read %s %s (%d bytes)", self.command, path, length)

        answer = service.answer(path, self.headers, body)
        if answer.body is None:
            self.server.stopping.wait()
            return
        self.send_answer(answer)

    def send_answer(self, answer, extra_headers=()):
        self.send_response(answer.code)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(answer.body)))
        self.send_header("Connection", "close")
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(answer.body)

    def send_error(self, code, message=None, explain=None):
        # Malformed request lines and headers get the same signed envelope.
        self.close_connection = True
        self.send_answer(self.server.service.refusal(code, "Malformed request."))

    def discard_unread_body(self):
        if self.unread_body_bytes <= 0:
            return
        remaining = min(self.unread_body_bytes, DISCARD_LIMIT_BYTES)
        try:
            self.connection.settimeout(DISCARD_TIMEOUT_SECONDS)
            while remaining > 0:
                chunk = self.rfile.read1(min(remaining, 65536))
                if not chunk:
                    break
                remaining -= len(chunk)
        except OSError:
            pass

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True  # a held `hang` connection must not keep the process alive
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, service, verbose, tls_context=None):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.service = service
        self.verbose = verbose
        self.stopping = threading.Event()
        self.tls_context = tls_context
        super().__init__(address, RequestHandler)

    def server_bind(self):
        # The base class resolves the host's full name here, which can stall
        # on a machine without DNS; the service never uses it.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]
        if self.tls_context:
            self.socket = self.tls_context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        # Clients that hang up, time out or fail the TLS handshake are routine.
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, TimeoutError, ssl.SSLError)) and not self.verbose:
            return
        super().handle_error(request, client_address)


# ---------------------------------------------------------------------------
# Command line


class StartupError(Exception):
    pass


def read_key(path):
    try:
        with open(path, "rb") as file:
            raw = file.read()
    except OSError as error:
        raise StartupError("cannot read the key file %s: %s" % (path, error.strerror or error))
    try:
        key = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise StartupError("the key file %s is not UTF-8 text" % path)
    if key.endswith("\r\n"):
        key = key[:-2]
    elif key.endswith("\n"):
        key = key[:-1]
    if not key:
        raise StartupError("the key file %s holds no key" % path)
    return key


def write_port_file(path, port):
    """Writes "<port>\\n" so that a reader never sees a partial file."""
    directory = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".port-", dir=directory)
    try:
        with os.fdopen(descriptor, "w") as file:
            file.write("%d\n" % port)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="vi1_service.py", description="VI-1's feedback and latest-version web service.")
    parser.add_argument("--key-file", metavar="PATH", help="file holding the signing key (one trailing newline "
                        "is stripped); required unless --dump")
    parser.add_argument("--db", metavar="PATH", default="feedback.sqlite3",
                        help="SQLite file for the feedback (default: feedback.sqlite3 in the working directory)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="port to listen on; 0 picks a free one (default: %d)" % DEFAULT_PORT)
    parser.add_argument("--port-file", metavar="PATH",
                        help="after binding, write the port (decimal, newline) here, atomically")
    parser.add_argument("--latest-version", default=DEFAULT_LATEST_VERSION,
                        help="version offered by /v1/vi1/latest-version (default: %s)" % DEFAULT_LATEST_VERSION)
    parser.add_argument("--release-url", default=DEFAULT_RELEASE_URL,
                        help="release page offered with it (default: %s)" % DEFAULT_RELEASE_URL)
    parser.add_argument("--tls", action="store_true", help="serve HTTPS with --tls-cert and --tls-key")
    parser.add_argument("--tls-cert", metavar="CERT.pem", help="certificate chain (PEM)")
    parser.add_argument("--tls-key", metavar="KEY.pem", help="private key of the certificate (PEM)")
    parser.add_argument("--misbehave", metavar="KIND", choices=MISBEHAVIOURS,
                        help="FOR TESTS ONLY: answer every request to both endpoints wrongly; KIND is one of "
                        + ", ".join(MISBEHAVIOURS))
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument("--dump", action="store_true",
                        help="print the stored feedback of --db as a JSON array and exit")
    arguments = parser.parse_args(argv)
    if not arguments.dump and not arguments.key_file:
        parser.error("--key-file is required")
    if not 0 <= arguments.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if arguments.tls and not (arguments.tls_cert and arguments.tls_key):
        parser.error("--tls needs --tls-cert and --tls-key")
    if not arguments.tls and (arguments.tls_cert or arguments.tls_key):
        parser.error("--tls-cert and --tls-key need --tls")
    return arguments


class Stop(BaseException):
    """Raised in the main thread by SIGTERM or SIGINT to leave serve_forever.

    Not an Exception: the signal may land inside the accept loop's own
    `except Exception`, which would log it as a failed request and go on."""


def serve(arguments):
    key = read_key(arguments.key_file)
    tls_context = None
    if arguments.tls:
        tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        try:
            tls_context.load_cert_chain(arguments.tls_cert, arguments.tls_key)
        except (OSError, ssl.SSLError) as error:
            raise StartupError("cannot load the TLS certificate %s with the key %s: %s" % (
                arguments.tls_cert, arguments.tls_key, error))
    try:
        store = FeedbackStore(arguments.db)
    except sqlite3.Error as error:
        raise StartupError("cannot open the feedback database %s: %s" % (arguments.db, error))
    service = Service(key, store, arguments.latest_version, arguments.release_url, arguments.misbehave)
    try:
        server = Server((arguments.bind, arguments.port), service, arguments.verbose, tls_context)
    except OSError as error:
        raise StartupError("cannot listen on %s port %d: %s" % (arguments.bind, arguments.port,
                                                                error.strerror or error))

    stop_requested = []

    def request_stop(signum, frame):
        if not stop_requested:
            stop_requested.append(signum)
            raise Stop()

    try:
        signal.signal(signal.SIGTERM, request_stop)
        signal.signal(signal.SIGINT, request_stop)
        port = server.server_address[1]
        if arguments.port_file:
            write_port_file(arguments.port_file, port)
        if arguments.verbose:
            print("vi1_service: listening on %s port %d (%s)%s" % (
                arguments.bind, port, "https" if tls_context else "http",
                ", misbehaving: " + arguments.misbehave if arguments.misbehave else ""), file=sys.stderr, flush=True)
        server.serve_forever()
    except Stop:
        pass
    finally:
        # Release the held `hang` connections, then stop listening.
        server.stopping.set()
        server.server_close()
    return 0


def main(argv=None):
    arguments = parse_arguments(sys.argv[1:] if argv is None else argv)
    try:
        if arguments.dump:
            json.dump(dump_rows(arguments.db), sys.stdout, indent=2)
            sys.stdout.write("\n")
            return 0
        return serve(arguments)
    except StartupError as error:
        print("vi1_service: %s" % error, file=sys.stderr)
        return 2
    except (OSError, sqlite3.Error) as error:
        print("vi1_service: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
