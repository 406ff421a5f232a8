#!/usr/bin/python3
"""Wren Audio's web service for VI-1: feedback and the latest released version.

Two JSON endpoints that the plug-in posts to:

  POST /v1/vi1/feedback        stores one piece of user feedback in SQLite
  POST /v1/vi1/latest-version  tells the plug-in which version is the newest

Every answer is one JSON object with "status", "message", "user" and
"signature", the HMAC-SHA-256 of "status|message|user" under the key shared
with the plug-in. `--misbehave KIND` turns the service into a faulty peer for
the plug-in's tests.

The endpoints are a WSGI application: in production gunicorn serves
`create_app()` (gunicorn.conf.py); run as a program, the file serves it with
its own small HTTP server (Python standard library only), which the tests
use. See README.md.
"""
import argparse
import datetime
import email.utils
import errno
import hashlib
import hmac
import http
import io
import json
import os
import re
import resource
import signal
import socket
import socketserver
import sqlite3
import ssl
import sys
import tempfile
import threading
import time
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

# After refusing a body it did not read, the service reads and discards what
# the client still sends, up to this much, so that closing the socket with
# unread bytes does not reset the connection before the client has read the
# refusal.
DISCARD_LIMIT_BYTES = 1 << 20
DISCARD_TIMEOUT_SECONDS = 2
# Room for a burst of connections while the accept loop is busy; a full
# backlog drops SYNs, which cost the client a second each.
LISTEN_BACKLOG = 256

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


def parse_json_object(content_type, body):
    """The request body as a dict, after the checks that both endpoints share."""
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

CREATE_RATE_TABLE = """CREATE TABLE IF NOT EXISTS feedback_rate (
    client TEXT PRIMARY KEY,
    tokens REAL NOT NULL,
    updated REAL NOT NULL
)"""

SQLITE_BUSY_TIMEOUT_SECONDS = 10

# Feedback per client address: a bucket of DEFAULT_FEEDBACK_BURST posts that
# refills at DEFAULT_FEEDBACK_PER_HOUR. A person sends a message, perhaps a
# second after editing it; ten at once leaves room for several people behind
# one address, and an hour's refill bounds what one address can add to the
# store (60 rows of at most 75 kB).
DEFAULT_FEEDBACK_BURST = 10
DEFAULT_FEEDBACK_PER_HOUR = 60
# The database file may grow to this size; feedback beyond it is refused
# (nothing stored is ever deleted by the service).
DEFAULT_MAX_DB_MB = 1024


class StoreFull(Exception):
    pass


class RateLimited(Exception):
    pass


def create_owner_only(path):
    """Creates the file with mode 0600 unless it exists; SQLite's journal and
    WAL files take the database file's mode."""
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
    try:
        if os.fstat(descriptor).st_mode & 0o077 and os.fstat(descriptor).st_uid == os.geteuid():
            os.fchmod(descriptor, 0o600)
    finally:
        os.close(descriptor)


class FeedbackStore:
    """The feedback table in one SQLite file, and the per-client buckets of
    the rate limit in the same file, so that every process of the service
    shares them. The threads of a process share one connection under the
    lock (kept open: closing the last connection checkpoints the WAL, which
    waits for the disk); other processes wait for SQLite's lock.

    WAL with synchronous=NORMAL: a commit does not wait for the disk; a power
    failure can lose the last moments of feedback but never corrupts the file."""

    def __init__(self, path, max_bytes=DEFAULT_MAX_DB_MB << 20, burst=DEFAULT_FEEDBACK_BURST,
                 per_hour=DEFAULT_FEEDBACK_PER_HOUR, client_key=b""):
        self.path = path
        self.lock = threading.Lock()
        self.max_bytes = max_bytes
        self.burst = burst
        self.per_hour = per_hour
        self.client_key = client_key.encode("utf-8") if isinstance(client_key, str) else client_key
        try:
            create_owner_only(path)
        except OSError as error:
            raise sqlite3.OperationalError(error.strerror or str(error))
        self.connection, self.connection_pid = None, None
        with closing(self._connect()) as connection:
            connection.execute("PRAGMA journal_mode = WAL")
            connection.execute(CREATE_TABLE)
            connection.execute(CREATE_RATE_TABLE)

    def _connect(self):
        connection = sqlite3.connect(self.path, timeout=SQLITE_BUSY_TIMEOUT_SECONDS, isolation_level=None,
                                     check_same_thread=False)
        connection.execute("PRAGMA synchronous = NORMAL")
        page_size = connection.execute("PRAGMA page_size").fetchone()[0]
        connection.execute("PRAGMA max_page_count = %d" % max(1, self.max_bytes // page_size))
        return connection

    def _shared_connection(self):
        """This process's connection (a worker forked after the store was made
        opens its own); call with the lock held."""
        if self.connection_pid != os.getpid():
            self.connection, self.connection_pid = self._connect(), os.getpid()
        return self.connection

    def client_id(self, address):
        # Keyed, so that the file holds no addresses.
        return hmac.new(self.client_key, address.encode("utf-8"), hashlib.sha256).hexdigest()[:32]

    def add(self, texts, raw_body, client=None):
        """Stores one piece of feedback; raises RateLimited when the client's
        bucket is empty and StoreFull when the file has reached its size."""
        received_at = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")
        received_at = received_at.replace("+00:00", "Z")
        row = (received_at,) + tuple(texts[name] for name in FEEDBACK_KEYS) + (raw_body,)
        limited = client is not None and self.per_hour > 0
        with self.lock:
            connection = self._shared_connection()
            connection.execute("BEGIN IMMEDIATE")
            try:
                if limited:
                    now = time.time()
                    refill_seconds = 3600.0 / self.per_hour
                    client_id = self.client_id(client)
                    found = connection.execute("SELECT tokens, updated FROM feedback_rate WHERE client = ?",
                                               (client_id,)).fetchone()
                    tokens = float(self.burst)
                    if found:
                        tokens = min(tokens, found[0] + max(0.0, now - found[1]) / refill_seconds)
                    if tokens < 1:
                        raise RateLimited()
                connection.execute("INSERT INTO feedback (%s) VALUES (%s)" % (", ".join(COLUMNS[1:]),
                                                                             ", ".join("?" * len(row))), row)
                if limited:
                    connection.execute(
                        "INSERT OR REPLACE INTO feedback_rate (client, tokens, updated) VALUES (?, ?, ?)",
                        (client_id, tokens - 1, now))
                    # A bucket that has had time to refill is the same as none.
                    connection.execute("DELETE FROM feedback_rate WHERE updated < ?",
                                       (now - self.burst * refill_seconds,))
                connection.execute("COMMIT")
            except BaseException as error:
                if connection.in_transaction:  # SQLite ends it itself on some errors
                    connection.execute("ROLLBACK")
                if isinstance(error, sqlite3.Error) and getattr(error, "sqlite_errorcode", None) == sqlite3.SQLITE_FULL:
                    raise StoreFull()
                if isinstance(error, sqlite3.Error):  # start afresh with the next piece
                    self.connection_pid = None
                    connection.close()
                raise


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

    def answer(self, path, content_type, body, client=None):
        """The answer to a POST whose body has been read in full; `client` is
        the client's address, for the rate limit of feedback."""
        store = None
        try:
            fields, text = parse_json_object(content_type, body)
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
                self.store.add(*store, client=client)
            except RateLimited:
                return self.refusal(429, RATE_LIMITED)
            except StoreFull:
                return self.refusal(503, STORE_FULL)
            except sqlite3.Error:
                traceback.print_exc()
                return self.refusal(500, NOT_STORED)
        if self.misbehaviour:
            return misbehave(self.misbehaviour, self.key, code, envelope)
        return Answer(code, encode(envelope))


# ---------------------------------------------------------------------------
# The WSGI application: both endpoints behind any WSGI server (gunicorn in
# production, the built-in server below for tests and trials).

STORE_FULL = "The feedback store is full. Please try again later."
RATE_LIMITED = "Too much feedback from your address. Please try again later."
NOT_STORED = "The feedback could not be stored. Please try again later."

# Content-Length: ASCII digits only (Python's int() would also take "²" or
# "١٢"); more than this many significant digits is certainly too large.
_DIGITS = re.compile(r"[0-9]+")
_MAX_LENGTH_DIGITS = 12


def parse_content_length(text):
    """Content-Length as an int, or None when it is not one decimal number."""
    text = text.strip(" \t")
    if not _DIGITS.fullmatch(text):
        return None
    significant = text.lstrip("0")
    if len(significant) > _MAX_LENGTH_DIGITS:
        return 10 ** _MAX_LENGTH_DIGITS
    return int(significant or "0")


def read_exactly(stream, length):
    """Up to `length` bytes of a WSGI input; fewer only when the client stopped."""
    parts, remaining = [], length
    while remaining > 0:
        part = stream.read(remaining)
        if not part:
            break
        parts.append(part)
        remaining -= len(part)
    return b"".join(parts)


class Application:
    """The service as a WSGI application. `answer_for` gives the built-in
    server the answer itself, so that it can hold a `hang` request open."""

    def __init__(self, service, trusted_proxies=(), log=None):
        self.service = service
        self.trusted_proxies = frozenset(trusted_proxies)
        self.log = log

    def client_address(self, environ):
        """The client's address; behind a trusted reverse proxy, the one the
        proxy puts last into X-Forwarded-For."""
        address = environ.get("REMOTE_ADDR", "")
        forwarded = environ.get("HTTP_X_FORWARDED_FOR")
        if address in self.trusted_proxies and forwarded:
            address = forwarded.split(",")[-1].strip()
        return address

    def answer_for(self, environ):
        """(Answer, extra header pairs) for one request."""
        service = self.service
        if environ.get("REQUEST_METHOD") != "POST":
            return service.refusal(405, "Only POST is accepted."), [("Allow", "POST")]
        path = environ.get("PATH_INFO", "")
        if path not in (FEEDBACK_PATH, LATEST_VERSION_PATH):
            return service.refusal(404, "There is no endpoint at this path."), []
        if environ.get("HTTP_TRANSFER_ENCODING") is not None:
            return service.refusal(411, "A Transfer-Encoding is not accepted; send the body with a Content-Length."), []
        length_text = environ.get("CONTENT_LENGTH") or ""
        if not length_text:
            return service.refusal(411, "The request needs a Content-Length header."), []
        length = parse_content_length(length_text)
        if length is None:
            return service.refusal(400, "The Content-Length header is not a single decimal number."), []
        if length > MAX_BODY_BYTES:
            return service.refusal(413, "The request body is larger than %d bytes." % MAX_BODY_BYTES), []
        body = read_exactly(environ["wsgi.input"], length)
        if len(body) < length:
            return service.refusal(400, "The request body is shorter than its Content-Length."), []
        if self.log:
            self.log("read %s %s (%d bytes)" % (environ["REQUEST_METHOD"], path, length))
        return service.answer(path, environ.get("CONTENT_TYPE") or None, body, self.client_address(environ)), []

    def __call__(self, environ, start_response):
        answer, extra_headers = self.answer_for(environ)
        if answer.body is None:  # `hang` is for the built-in server only
            answer = self.service.refusal(503, UNAVAILABLE)
        start_response("%d %s" % (answer.code, http.HTTPStatus(answer.code).phrase), [
            ("Content-Type", "application/json; charset=utf-8"), ("Content-Length", str(len(answer.body)))]
            + extra_headers)
        return [] if environ.get("REQUEST_METHOD") == "HEAD" else [answer.body]


def create_app():
    """The WSGI application for gunicorn, configured from the environment:
    VI1_KEY_FILE (required), VI1_DB, VI1_LATEST_VERSION, VI1_RELEASE_URL,
    VI1_FEEDBACK_BURST, VI1_FEEDBACK_PER_HOUR, VI1_MAX_DB_MB and
    VI1_TRUSTED_PROXIES (comma-separated addresses of reverse proxies whose
    X-Forwarded-For is believed)."""
    environment = os.environ
    if not environment.get("VI1_KEY_FILE"):
        raise StartupError("VI1_KEY_FILE is not set")
    key = read_key(environment["VI1_KEY_FILE"])
    store = FeedbackStore(environment.get("VI1_DB", "feedback.sqlite3"),
                          max_bytes=int(environment.get("VI1_MAX_DB_MB", DEFAULT_MAX_DB_MB)) << 20,
                          burst=int(environment.get("VI1_FEEDBACK_BURST", DEFAULT_FEEDBACK_BURST)),
                          per_hour=int(environment.get("VI1_FEEDBACK_PER_HOUR", DEFAULT_FEEDBACK_PER_HOUR)),
                          client_key=key)
    service = Service(key, store, environment.get("VI1_LATEST_VERSION", DEFAULT_LATEST_VERSION),
                      environment.get("VI1_RELEASE_URL", DEFAULT_RELEASE_URL))
    proxies = [address.strip() for address in environment.get("VI1_TRUSTED_PROXIES", "").split(",") if address.strip()]
    return Application(service, proxies)


# ---------------------------------------------------------------------------
# The built-in HTTP server: one request per connection, one thread per
# connection, a deadline for the whole request, a cap on open connections
# in all (the slowest making room for newcomers) and per client address.

DEFAULT_REQUEST_DEADLINE_SECONDS = 10  # the plug-in gives up after about as long
DEFAULT_MAX_CONNECTIONS = 512
DEFAULT_MAX_CONNECTIONS_PER_CLIENT = 16
# Descriptors kept free of connections for the listening socket, SQLite and
# the rest of the process.
RESERVED_DESCRIPTORS = 64
# A connection may be closed to make room for a new one once it has spent
# this long on its request; up to EVICTION_HEADROOM more connections than
# the cap may be open while the closed ones' threads finish.
EVICTION_MIN_AGE_SECONDS = 1.0
EVICTION_HEADROOM = 32
MAX_LINE_BYTES = 8192
MAX_HEADER_LINES = 64

_TOKEN = rb"[!#$%&'*+.^_`|~0-9A-Za-z-]+"
_REQUEST_LINE = re.compile(rb"(" + _TOKEN + rb") (\S+) HTTP/([0-9])\.([0-9])")
_HEADER_LINE = re.compile(rb"(" + _TOKEN + rb"):[ \t]*([^\x00-\x08\x0a-\x1f\x7f]*?)[ \t]*")


class RequestTimeout(Exception):
    pass


class Malformed(Exception):
    def __init__(self, code, reason):
        super().__init__(reason)
        self.code = code
        self.reason = reason


class DeadlineReader(io.RawIOBase):
    """Reads from the socket until a fixed moment, however the client spreads
    its bytes: the time-out of each read is what is left of the deadline."""

    def __init__(self, connection, deadline):
        self.connection = connection
        self.deadline = deadline

    def readable(self):
        return True

    def readinto(self, buffer):
        remaining = self.deadline - time.monotonic()
        if remaining <= 0:
            raise RequestTimeout()
        self.connection.settimeout(remaining)
        try:
            return self.connection.recv_into(buffer)
        except TimeoutError:
            raise RequestTimeout()


class BodyInput:
    """wsgi.input of the built-in server: at most Content-Length bytes; the
    first read sends "100 Continue" to a client that waits for it."""

    def __init__(self, rfile, length, on_first_read=None):
        self.rfile = rfile
        self.remaining = length
        self.on_first_read = on_first_read

    def read(self, size=-1):
        if self.remaining <= 0:
            return b""
        if self.on_first_read:
            self.on_first_read()
            self.on_first_read = None
        data = self.rfile.read(self.remaining if size is None or size < 0 else min(size, self.remaining))
        self.remaining -= len(data)
        return data


def read_request_head(rfile):
    """(method, target, version, [(name, value)]) or None when the client
    closed the connection first; raises Malformed with a fixed reason."""
    line = rfile.readline(MAX_LINE_BYTES + 1)
    for _ in range(4):  # a client may send a line break or two before the request
        if line not in (b"\r\n", b"\n"):
            break
        line = rfile.readline(MAX_LINE_BYTES + 1)
    if not line:
        return None
    if len(line) > MAX_LINE_BYTES or not line.endswith(b"\n"):
        raise Malformed(414 if len(line) > MAX_LINE_BYTES else 400, "The request line is malformed or too long.")
    match = _REQUEST_LINE.fullmatch(line.rstrip(b"\r\n"))
    if not match:
        raise Malformed(400, "The request line is malformed.")
    method, target, major, minor = match.groups()
    if (major, minor) not in ((b"1", b"0"), (b"1", b"1")):
        raise Malformed(505, "Only HTTP/1.0 and HTTP/1.1 are supported.")
    headers = []
    while True:
        line = rfile.readline(MAX_LINE_BYTES + 1)
        if not line:
            return None
        if len(line) > MAX_LINE_BYTES or not line.endswith(b"\n"):
            raise Malformed(431, "A header line is too long.")
        if line in (b"\r\n", b"\n"):
            break
        if len(headers) == MAX_HEADER_LINES:
            raise Malformed(431, "The request has too many header lines.")
        match = _HEADER_LINE.fullmatch(line.rstrip(b"\r\n"))
        if not match:
            raise Malformed(400, "A header line is malformed.")
        headers.append((match.group(1).decode("ascii"), match.group(2).decode("latin-1")))
    return method.decode("ascii"), target.decode("latin-1"), "HTTP/%s.%s" % (major.decode(), minor.decode()), headers


def wsgi_environ(method, target, version, headers, client_address, body_input, tls):
    parts = urllib.parse.urlsplit(target)
    environ = {
        "REQUEST_METHOD": method,
        "SCRIPT_NAME": "",
        "PATH_INFO": urllib.parse.unquote_to_bytes(parts.path).decode("latin-1"),
        "QUERY_STRING": parts.query,
        "SERVER_PROTOCOL": version,
        "REMOTE_ADDR": client_address[0],
        "wsgi.input": body_input,
        "wsgi.url_scheme": "https" if tls else "http",
    }
    for name, value in headers:
        if "_" in name:
            continue  # would pass for its hyphenated twin in the environ
        key = name.upper().replace("-", "_")
        if key not in ("CONTENT_TYPE", "CONTENT_LENGTH"):
            key = "HTTP_" + key
        # Repeated headers are joined, so two Content-Lengths are no number.
        environ[key] = environ[key] + "," + value if key in environ else value
    return environ


class ConnectionHandler(socketserver.BaseRequestHandler):
    """One request and its answer; every answer closes the connection."""

    def handle(self):
        server = self.server
        connection = self.request
        deadline = time.monotonic() + server.request_deadline
        self.method = ""
        self.unread_body_bytes = 0
        self.reader = DeadlineReader(connection, deadline)
        try:
            if isinstance(connection, ssl.SSLSocket):
                # accept() leaves the handshake to this thread, so that a slow
                # client delays only itself.
                connection.settimeout(max(0.001, deadline - time.monotonic()))
                try:
                    connection.do_handshake()
                except (TimeoutError, ssl.SSLError, OSError):
                    return
            rfile = io.BufferedReader(self.reader, 65536)
            try:
                head = read_request_head(rfile)
            except Malformed as malformed:
                self.unread_body_bytes = DISCARD_LIMIT_BYTES
                self.send_answer(server.application.service.refusal(malformed.code, malformed.reason))
                return
            if head is None:
                return  # the client went away: nobody to answer
            self.method, target, version, headers = head
            environ = wsgi_environ(self.method, target, version, headers, self.client_address,
                                   None, server.tls_context is not None)
            length = parse_content_length(environ.get("CONTENT_LENGTH") or "x")
            if "HTTP_TRANSFER_ENCODING" in environ or (length is None and "CONTENT_LENGTH" in environ):
                length, self.unread_body_bytes = 0, DISCARD_LIMIT_BYTES  # a body of unknown length may follow
            elif length is None:
                length = 0
            expects_continue = (version == "HTTP/1.1"
                                and environ.get("HTTP_EXPECT", "").strip().lower() == "100-continue")
            body_input = BodyInput(rfile, min(length, MAX_BODY_BYTES),
                                   self.send_continue if expects_continue else None)
            environ["wsgi.input"] = body_input
            answer, extra_headers = server.application.answer_for(environ)
            server.done_reading(connection)
            self.unread_body_bytes = max(self.unread_body_bytes, length - (min(length, MAX_BODY_BYTES)
                                                                           - body_input.remaining))
            if answer.body is None:
                server.stopping.wait()
                return
            self.send_answer(answer, extra_headers)
            self.discard_unread_body()
        except RequestTimeout:
            self.send_answer(server.application.service.refusal(
                408, "The request was not complete within %g seconds." % server.request_deadline), write_timeout=1)
        except (ConnectionError, TimeoutError, ssl.SSLError):
            pass  # the client hung up or stopped reading

    def send_continue(self):
        self.request.settimeout(max(0.001, self.reader.deadline - time.monotonic()))
        self.request.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")

    def send_answer(self, answer, extra_headers=(), write_timeout=None):
        lines = ["HTTP/1.1 %d %s" % (answer.code, http.HTTPStatus(answer.code).phrase),
                 "Server: VI1Service/1",
                 "Date: " + email.utils.formatdate(usegmt=True),
                 "Content-Type: application/json; charset=utf-8",
                 "Content-Length: %d" % len(answer.body),
                 "Connection: close"]
        lines += ["%s: %s" % pair for pair in extra_headers]
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
        if self.method != "HEAD":
            data += answer.body
        try:
            self.request.settimeout(write_timeout or max(1.0, self.reader.deadline - time.monotonic()))
            self.request.sendall(data)
        except (OSError, ssl.SSLError):
            return
        if self.server.verbose:
            self.server.log("answered %d" % answer.code)

    def discard_unread_body(self):
        """Reads and drops what the client still sends of a body that was
        refused unread, up to a limit, so that closing the socket with unread
        bytes does not reset the connection before the client has read the
        refusal."""
        remaining = min(self.unread_body_bytes, DISCARD_LIMIT_BYTES)
        self.reader.deadline = time.monotonic() + DISCARD_TIMEOUT_SECONDS
        buffer = bytearray(65536)
        try:
            while remaining > 0:
                count = self.reader.readinto(memoryview(buffer)[:min(remaining, len(buffer))])
                if not count:
                    break
                remaining -= count
        except (OSError, RequestTimeout, ssl.SSLError):
            pass


def connection_limit(configured):
    """The configured cap, lowered to fit the process's descriptor limit."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return configured
    return max(1, min(configured, soft - RESERVED_DESCRIPTORS))


class Server(socketserver.ThreadingTCPServer):
    # Connections still open at shutdown neither keep the process alive nor
    # delay its exit.
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = LISTEN_BACKLOG

    def __init__(self, address, application, verbose, tls_context=None,
                 request_deadline=DEFAULT_REQUEST_DEADLINE_SECONDS, max_connections=DEFAULT_MAX_CONNECTIONS,
                 max_connections_per_client=DEFAULT_MAX_CONNECTIONS_PER_CLIENT):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.application = application
        self.verbose = verbose
        self.stopping = threading.Event()
        self.tls_context = tls_context
        self.request_deadline = request_deadline
        self.max_connections = connection_limit(max_connections)
        self.max_connections_per_client = max_connections_per_client
        self.count_lock = threading.Lock()
        self.open_connections = 0
        self.open_by_client = {}
        self.reading = {}  # connection -> when it was accepted, until its request has been read
        super().__init__(address, ConnectionHandler)

    def log(self, text):
        sys.stderr.write("vi1_service: %s\n" % text)
        sys.stderr.flush()

    def server_bind(self):
        super().server_bind()
        if self.tls_context:
            self.socket = self.tls_context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def get_request(self):
        try:
            return super().get_request()
        except OSError as error:
            # Out of descriptors or memory: the pending connection stays in
            # the backlog and would make the accept loop spin; wait instead.
            if error.errno in (errno.EMFILE, errno.ENFILE, errno.ENOBUFS, errno.ENOMEM):
                time.sleep(0.1)
            raise

    def verify_request(self, request, client_address):
        """Takes a slot for the connection, or turns it away (closed at once,
        unread) when its client has no slot left. When the service has none
        left, the connection that has been sending its request for longest
        (at least EVICTION_MIN_AGE_SECONDS) is closed to make room: requests
        take milliseconds, so that one is a slow client's."""
        client = client_address[0]
        with self.count_lock:
            by_client = self.open_by_client.get(client, 0)
            if self.max_connections_per_client and by_client >= self.max_connections_per_client:
                return False
            if self.open_connections >= self.max_connections and not self.evict_slowest():
                return False
            self.open_connections += 1
            self.open_by_client[client] = by_client + 1
            self.reading[request] = time.monotonic()
        return True

    def evict_slowest(self):
        """Closes the oldest connection still reading its request; call with
        count_lock held. Its thread then sees the end of the stream and gives
        up its slot; until it has, EVICTION_HEADROOM bounds the overshoot."""
        if self.open_connections >= self.max_connections + EVICTION_HEADROOM or not self.reading:
            return False
        oldest = min(self.reading, key=self.reading.get)
        if time.monotonic() - self.reading[oldest] < EVICTION_MIN_AGE_SECONDS:
            return False
        del self.reading[oldest]
        try:
            # The plain socket's shutdown, also for TLS: the handler's thread
            # owns the TLS state.
            socket.socket.shutdown(oldest, socket.SHUT_RDWR)
        except OSError:
            pass
        return True

    def done_reading(self, request):
        with self.count_lock:
            self.reading.pop(request, None)

    def release(self, request, client_address):
        client = client_address[0]
        with self.count_lock:
            self.reading.pop(request, None)
            self.open_connections -= 1
            left = self.open_by_client.pop(client) - 1
            if left:
                self.open_by_client[client] = left

    def process_request(self, request, client_address):
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.release(request, client_address)
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.release(request, client_address)

    def handle_error(self, request, client_address):
        # Clients that hang up, time out or fail the TLS handshake are
        # routine; anything else is a fault of the program and is shown.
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
    parser.add_argument("--request-deadline", type=float, default=DEFAULT_REQUEST_DEADLINE_SECONDS, metavar="SECONDS",
                        help="time a client has for its whole request, TLS handshake included, before it gets "
                        "408 (default: %d)" % DEFAULT_REQUEST_DEADLINE_SECONDS)
    parser.add_argument("--max-connections", type=int, default=DEFAULT_MAX_CONNECTIONS, metavar="N",
                        help="open connections at most; at the cap, the one longest at its request makes room "
                        "(default: %d, lowered to fit the descriptor limit)" % DEFAULT_MAX_CONNECTIONS)
    parser.add_argument("--max-connections-per-client", type=int, default=DEFAULT_MAX_CONNECTIONS_PER_CLIENT,
                        metavar="N", help="open connections at most from one address; 0: no limit (default: %d)"
                        % DEFAULT_MAX_CONNECTIONS_PER_CLIENT)
    parser.add_argument("--feedback-burst", type=int, default=DEFAULT_FEEDBACK_BURST, metavar="N",
                        help="feedback posts one address may make at once (default: %d)" % DEFAULT_FEEDBACK_BURST)
    parser.add_argument("--feedback-per-hour", type=int, default=DEFAULT_FEEDBACK_PER_HOUR, metavar="N",
                        help="rate at which an address's allowance refills; 0: no limit (default: %d)"
                        % DEFAULT_FEEDBACK_PER_HOUR)
    parser.add_argument("--max-db-mb", type=int, default=DEFAULT_MAX_DB_MB, metavar="MB",
                        help="size the database file may reach; feedback beyond it is refused (default: %d)"
                        % DEFAULT_MAX_DB_MB)
    parser.add_argument("--verbose", action="store_true", help="log every request on stderr")
    parser.add_argument("--dump", action="store_true",
                        help="print the stored feedback of --db as a JSON array and exit")
    arguments = parser.parse_args(argv)
    if not arguments.dump and not arguments.key_file:
        parser.error("--key-file is required")
    if not 0 <= arguments.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if not arguments.request_deadline > 0:
        parser.error("--request-deadline must be positive")
    for name in ("max_connections", "max_db_mb", "feedback_burst"):
        if getattr(arguments, name) < 1:
            parser.error("--%s must be at least 1" % name.replace("_", "-"))
    for name in ("max_connections_per_client", "feedback_per_hour"):
        if getattr(arguments, name) < 0:
            parser.error("--%s must not be negative" % name.replace("_", "-"))
    if arguments.tls and not (arguments.tls_cert and arguments.tls_key):
        parser.error("--tls needs --tls-cert and --tls-key")
    if not arguments.tls and (arguments.tls_cert or arguments.tls_key):
        parser.error("--tls-cert and --tls-key need --tls")
    return arguments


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
        store = FeedbackStore(arguments.db, max_bytes=arguments.max_db_mb << 20, burst=arguments.feedback_burst,
                              per_hour=arguments.feedback_per_hour, client_key=key)
    except sqlite3.Error as error:
        raise StartupError("cannot open the feedback database %s: %s" % (arguments.db, error))
    service = Service(key, store, arguments.latest_version, arguments.release_url, arguments.misbehave)
    log = None
    if arguments.verbose:
        def log(text):
            print("vi1_service: %s" % text, file=sys.stderr, flush=True)
    application = Application(service, log=log)
    try:
        server = Server((arguments.bind, arguments.port), application, arguments.verbose, tls_context,
                        arguments.request_deadline, arguments.max_connections, arguments.max_connections_per_client)
    except OSError as error:
        raise StartupError("cannot listen on %s port %d: %s" % (arguments.bind, arguments.port,
                                                                error.strerror or error))

    # SIGTERM and SIGINT are blocked in every thread and taken by sigwait in
    # this one while another runs the accept loop: no exception is injected
    # into the loop, and no signal is lost to a busy thread.
    stop_signals = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop_signals)
    loop = threading.Thread(target=server.serve_forever, name="accept loop", daemon=True)
    try:
        port = server.server_address[1]
        if arguments.port_file:
            write_port_file(arguments.port_file, port)
        if arguments.verbose:
            print("vi1_service: listening on %s port %d (%s)%s" % (
                arguments.bind, port, "https" if tls_context else "http",
                ", misbehaving: " + arguments.misbehave if arguments.misbehave else ""), file=sys.stderr, flush=True)
        loop.start()
        signal.sigwait(stop_signals)
    finally:
        # Release the held `hang` connections, then stop listening.
        server.stopping.set()
        if loop.is_alive():
            server.shutdown()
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
