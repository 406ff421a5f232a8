"""Tests of VI-1's web service, each against a real service process on a free
loopback port with its own key file and database.

Run from this folder: /usr/bin/python3 -m unittest test_vi1_service
"""
import datetime
import hashlib
import hmac
import http.client
import json
import os
import io
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import wsgiref.util
import wsgiref.validate
from contextlib import closing

import vi1_service

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "vi1_service.py")
TLS_CERT = os.path.join(HERE, "testdata", "tls-test-cert.pem")
TLS_KEY = os.path.join(HERE, "testdata", "tls-test-key.pem")

KEY = "Vq3rT8wZ1bN6yH0dK5mX2cJ7fL4gP9sA0eR5uI8oW3tY6nB1vM4zQ7kD2hG9jF3x"
FEEDBACK = "/v1/vi1/feedback"
LATEST = "/v1/vi1/latest-version"
THANKS = "Thank you for your feedback."
HEX64 = re.compile(r"[0-9a-f]{64}")


def signature_of(status, message, user, key=KEY):
    # Computed here rather than with the module, so a server that signs the
    # wrong text cannot agree with itself.
    text = "%s|%s|%s" % (status, message, user)
    return hmac.new(key.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


def feedback_text(**fields):
    """A feedback body laid out the way the plug-in writes it: its six keys in
    order, a line per key, two-space indentation, non-ASCII unescaped."""
    body = {"category": "bug", "message": "The sub voice clicks on fast slides.", "plugin_name": "VI-1",
            "plugin_version": "1.0.0", "os_name": "Linux 6.1", "daw_name": "Reaper 7"}
    body.update(fields)
    return json.dumps(body, indent=2, ensure_ascii=False)


def plugin_feedback_text(**fields):
    """A feedback body exactly as the plug-in's JSON writer lays it out: CR LF
    line breaks, two-space indentation, every character outside printable
    ASCII as a \\u escape (a surrogate pair outside the BMP)."""
    body = json.loads(feedback_text())
    body.update(fields)
    return json.dumps(body, indent=2, ensure_ascii=True).replace("\n", "\r\n")


class RunningService:
    """vi1_service.py in a subprocess on a free loopback port."""

    def __init__(self, *options, key=KEY):
        self.folder = tempfile.TemporaryDirectory()
        self.db = os.path.join(self.folder.name, "feedback.sqlite3")
        key_file = os.path.join(self.folder.name, "key")
        with open(key_file, "w", encoding="utf-8") as file:
            file.write(key + "\n")
        port_file = os.path.join(self.folder.name, "port")
        self.process = subprocess.Popen(
            [sys.executable, SERVICE, "--key-file", key_file, "--db", self.db, "--port", "0", "--port-file", port_file]
            + list(options), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The service writes the port file only once it listens.
        while not os.path.exists(port_file):
            if self.process.poll() is not None:
                raise AssertionError("service did not start: " + self.process.stderr.read().decode())
            time.sleep(0.01)
        with open(port_file) as file:
            self.port_text = file.read()
        self.port = int(self.port_text)

    def post(self, path, body, content_type="application/json", method="POST", tls=None, source="127.0.0.1"):
        if tls:
            connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=tls)
        else:
            # Every 127.x.y.z is this machine: other sources are other clients.
            connection = http.client.HTTPConnection("127.0.0.1", self.port, source_address=(source, 0))
        with closing(connection):
            headers = {"Content-Type": content_type} if content_type else {}
            if isinstance(body, str):
                body = body.encode("utf-8")
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.read()

    def raw_post(self, path, header_lines, body=b""):
        """A POST with exactly the given headers (http.client adds only Host
        and Accept-Encoding), for requests a normal client would not send."""
        with closing(http.client.HTTPConnection("127.0.0.1", self.port)) as connection:
            connection.putrequest("POST", path)
            for name, value in header_lines:
                connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return response.status, response.read()

    def exchange(self, request_bytes):
        """Sends the bytes as they are and returns (status line, headers, body)
        of the answer, for requests that no HTTP client library would send."""
        with socket.create_connection(("127.0.0.1", self.port)) as client:
            client.sendall(request_bytes)
            client.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                answer += chunk
        head, _, body = answer.partition(b"\r\n\r\n")
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        return status_line, header_lines, body

    def dump(self):
        output = subprocess.run([sys.executable, SERVICE, "--dump", "--db", self.db], check=True,
                                stdout=subprocess.PIPE).stdout
        return json.loads(output)

    def stop(self):
        """SIGTERM; returns the exit code and everything written to stderr."""
        self.process.send_signal(signal.SIGTERM)
        stderr = self.process.stderr.read()
        code = self.process.wait()
        self.process.stderr.close()
        self.folder.cleanup()
        return code, stderr.decode("utf-8", "replace")


class ServiceTestCase(unittest.TestCase):

    def assert_signed_envelope(self, answer, status, keys=("status", "message", "user", "signature")):
        self.assertEqual(list(answer), list(keys))
        self.assertEqual(answer["status"], status)
        self.assertEqual(answer["user"], "")
        self.assertEqual(answer["signature"], signature_of(answer["status"], answer["message"], answer["user"]))


class Signature(unittest.TestCase):

    def test_hmac_sha256_matches_rfc4231(self):
        cases = [
            # Test case 2: a key shorter than the block.
            ("Jefe", "what do ya want for nothing?",
             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
            # Test case 6: a key longer than SHA-256's 64-byte block is hashed first.
            (b"\xaa" * 131, "Test Using Larger Than Block-Size Key - Hash Key First",
             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"),
        ]
        for key, text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(vi1_service.hmac_sha256_hex(key, text), expected)

    def test_sign_joins_the_three_texts_with_bars(self):
        # Expected values from `printf '<text>' | openssl dgst -sha256 -hmac '<key>'`.
        key64 = "0123456789abcdef" * 4
        cases = [
            (key64, ("ok", THANKS, ""), "16f5ad9df8df2273b46275049a162733fad66ded1b67b7a4e4725f29899c1b0d"),
            (key64, ("error", "", ""), "2c9053ac28bac7c989a6285a04961f83887f530348ca14946459082d8830a07f"),
            # UTF-8 in the key and the texts; "ä" * 64 is 128 bytes, longer than the block.
            ("Schlüssel-ä", ("ok", "Grüße 🎸", "Ünïcode"),
             "c3e1c83ca099dd9ed0e2dbaa3ab61421e7ffb3bcf3a989f2922dad3d3847b112"),
            ("ä" * 64, ("ok", "", ""), "6a000969f610d582a8a214f9c8cac26c42dbef98861130fb746a9e2ff60c0a6a"),
        ]
        for key, parts, expected in cases:
            with self.subTest(parts=parts):
                self.assertEqual(vi1_service.sign(key, *parts), expected)


class Endpoints(ServiceTestCase):
    """One service with the default options for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.service = RunningService()

    @classmethod
    def tearDownClass(cls):
        code, stderr = cls.service.stop()
        if code != 0 or stderr:
            raise AssertionError("service exit %d, stderr %r (it must exit 0 and stay quiet)" % (code, stderr))

    def test_feedback_accepted_and_stored_verbatim(self):
        before = len(self.service.dump())
        accepted = [
            ("as the plug-in writes it", feedback_text(message="Größer, bitte 🎸\nZeile zwei"), "application/json"),
            ("compact, keys in another order",
             json.dumps(dict(reversed(list(json.loads(feedback_text(category="feature")).items()))),
                        separators=(",", ":")), "application/json"),
            ("charset parameter", feedback_text(category="other"), "application/json; charset=utf-8"),
            # 4000 code points that are 8000 UTF-16 units and 16000 bytes.
            ("4000 characters outside the BMP", feedback_text(message="🎸" * 4000), "application/json"),
            ("200-character fields, padded message",
             feedback_text(message="  ok \n", plugin_name="n" * 200, plugin_version="v" * 200, os_name="o" * 200,
                           daw_name="d" * 200), "application/json"),
        ]
        for name, text, content_type in accepted:
            with self.subTest(name):
                code, body = self.service.post(FEEDBACK, text, content_type)
                self.assertEqual(code, 200, body)
                answer = json.loads(body)
                self.assert_signed_envelope(answer, "ok")
                self.assertEqual(answer["message"], THANKS)

        rows = self.service.dump()[before:]
        self.assertEqual(len(rows), len(accepted))
        for (name, text, _), row in zip(accepted, rows):
            with self.subTest(name):
                self.assertEqual(list(row), list(vi1_service.COLUMNS))
                self.assertEqual(row["raw_body"], text)
                sent = json.loads(text)
                self.assertEqual({k: row[k] for k in vi1_service.FEEDBACK_KEYS}, sent)
                received_at = datetime.datetime.fromisoformat(row["received_at"])
                self.assertEqual(received_at.utcoffset(), datetime.timedelta(0))

    def test_the_largest_requests_the_plug_in_sends_are_accepted(self):
        emoji, accented = "\U0001F3B8", "Ж\u0301"
        every_field_widest = dict(category="feature", message=emoji * 4000, plugin_name=emoji * 200,
                                  plugin_version=emoji * 200, os_name=emoji * 200, daw_name=emoji * 200)
        worst = plugin_feedback_text(**every_field_widest)
        cases = [
            ("3000 Cyrillic characters", plugin_feedback_text(message="Ж" * 3000), 200),
            ("1500 emoji", plugin_feedback_text(message=emoji * 1500), 200),
            ("2000 letters with a combining accent each", plugin_feedback_text(message=accented * 2000), 200),
            ("every text at its limit outside the BMP", worst, 200),
            # One more byte of white space than the worst case: valid JSON, but
            # larger than anything the plug-in can send.
            ("one byte over the worst case", worst[:-1] + " }", 413),
        ]
        before = len(self.service.dump())
        for name, text, expected_code in cases:
            with self.subTest(name, bytes=len(text)):
                code, body = self.service.post(FEEDBACK, text)
                self.assertEqual(code, expected_code, body)
                self.assert_signed_envelope(json.loads(body), "ok" if expected_code == 200 else "error")
        rows = self.service.dump()[before:]
        self.assertEqual([row["raw_body"] for row in rows], [text for _, text, code in cases if code == 200])

    def test_refusals_are_signed_and_store_nothing(self):
        valid = json.loads(feedback_text())
        without = dict(valid)
        del without["daw_name"]
        sixty_kilobytes = feedback_text(message="x" * 60000)
        cases = [
            # (name, path, body, content type, expected HTTP code)
            ("unknown category", FEEDBACK, feedback_text(category="praise"), "application/json", 400),
            ("category in capitals", FEEDBACK, feedback_text(category="Bug"), "application/json", 400),
            ("blank message", FEEDBACK, feedback_text(message=" \n\t\u3000"), "application/json", 400),
            ("4001 characters", FEEDBACK, feedback_text(message="é" * 4001), "application/json", 400),
            ("201-character field", FEEDBACK, feedback_text(os_name="o" * 201), "application/json", 400),
            ("missing key", FEEDBACK, json.dumps(without), "application/json", 400),
            ("extra key", FEEDBACK, json.dumps(dict(valid, rating="5")), "application/json", 400),
            ("duplicate key", FEEDBACK, feedback_text()[:-2] + ',\n  "message": "again"\n}', "application/json", 400),
            ("number value", FEEDBACK, json.dumps(dict(valid, plugin_version=1.0)), "application/json", 400),
            ("null value", FEEDBACK, json.dumps(dict(valid, os_name=None)), "application/json", 400),
            ("lone surrogate", FEEDBACK, feedback_text().replace("clicks", "\\ud800"), "application/json", 400),
            ("60 kB body", FEEDBACK, sixty_kilobytes, "application/json", 413),
            ("text/plain", FEEDBACK, feedback_text(), "text/plain", 400),
            ("no content type", FEEDBACK, feedback_text(), None, 400),
            ("not JSON", FEEDBACK, "category=bug&message=hi", "application/json", 400),
            ("not UTF-8", FEEDBACK, feedback_text(message="Gr\xf6\xdfer").encode("latin-1"), "application/json", 400),
            ("NaN", FEEDBACK, json.dumps(dict(valid, message=float("nan"))), "application/json", 400),
            ("nested 8000 deep", FEEDBACK, "[" * 8000 + "]" * 8000, "application/json", 400),
            ("array", FEEDBACK, "[]", "application/json", 400),
            ("null", FEEDBACK, "null", "application/json", 400),
            ("empty body", FEEDBACK, "", "application/json", 400),
            ("version missing", LATEST, "{}", "application/json", 400),
            ("version a number", LATEST, '{"client_version": 1.0}', "application/json", 400),
            ("version of 65 characters", LATEST, json.dumps({"client_version": "1." * 32 + "1"}),
             "application/json", 400),
            ("version as array", LATEST, '["1.0.0"]', "application/json", 400),
            ("unknown path", "/v1/vi1/feedback/", feedback_text(), "application/json", 404),
            ("other product", "/v1/vi2/latest-version", '{"client_version": "1.0.0"}', "application/json", 404),
        ]
        before = len(self.service.dump())
        for name, path, body, content_type, expected_code in cases:
            with self.subTest(name):
                code, answer_body = self.service.post(path, body, content_type)
                self.assertEqual(code, expected_code, answer_body)
                answer = json.loads(answer_body)
                self.assert_signed_envelope(answer, "error")
                self.assertGreater(len(answer["message"]), 10)
        self.assertEqual(len(self.service.dump()), before)

    def test_bad_lengths_and_methods_are_signed_refusals(self):
        body = feedback_text().encode("utf-8")
        cases = [
            ("no Content-Length", [("Content-Type", "application/json")], b"", 411),
            ("Content-Length not a number", [("Content-Type", "application/json"), ("Content-Length", "12x")],
             body, 400),
            ("negative Content-Length", [("Content-Type", "application/json"), ("Content-Length", "-1")], b"", 400),
            ("two different Content-Lengths", [("Content-Type", "application/json"),
                                               ("Content-Length", str(len(body))), ("Content-Length", "3")], body, 400),
            ("chunked", [("Content-Type", "application/json"), ("Transfer-Encoding", "chunked")],
             b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body), 411),
        ]
        for name, headers, request_body, expected_code in cases:
            with self.subTest(name):
                code, answer_body = self.service.raw_post(FEEDBACK, headers, request_body)
                self.assertEqual(code, expected_code, answer_body)
                self.assert_signed_envelope(json.loads(answer_body), "error")
        for method in ("GET", "PUT", "DELETE", "BREW"):
            with self.subTest(method):
                code, answer_body = self.service.post(FEEDBACK, feedback_text(), method=method)
                self.assertEqual(code, 405)
                self.assert_signed_envelope(json.loads(answer_body), "error")

    def test_refusals_never_quote_the_request(self):
        # A signed answer must not carry text of the client's choosing: two
        # requests that differ only in that text get the same message.
        valid = json.loads(feedback_text())

        def refusal_message(case, chosen):
            if case == "unexpected key":
                code, body = self.service.post(FEEDBACK, json.dumps(dict(valid, **{chosen: "x"})))
            elif case == "duplicate key":
                code, body = self.service.post(LATEST, '{"client_version": "1", "%s": 1, "%s": 2}' % (chosen, chosen))
            elif case == "path":
                code, body = self.service.post("/v1/" + chosen, feedback_text())
            elif case == "HTTP version":
                status_line, _, body = self.service.exchange(
                    b"POST /v1/vi1/feedback HTTP/%s\r\nContent-Length: 0\r\n\r\n" % chosen.encode())
                code = int(status_line.split()[1])
            self.assertGreaterEqual(code, 400)
            answer = json.loads(body)
            self.assert_signed_envelope(answer, "error")
            return answer["message"]

        for case in ("unexpected key", "duplicate key", "path", "HTTP version"):
            with self.subTest(case):
                first = refusal_message(case, "Pay-the-fee-to-DE89370400440532013000")
                second = refusal_message(case, "Update-now-at-wrenaudio.example")
                self.assertNotIn("DE89", first)
                self.assertEqual(first, second)

    def test_malformed_requests_get_a_status_line_and_a_fixed_signed_refusal(self):
        body = feedback_text().encode("utf-8")
        head = b"POST /v1/vi1/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        cases = [
            # (name, request bytes, expected HTTP code)
            # "²" in Latin-1, the header's charset: a digit to Python's isdigit().
            ("Content-Length in a superscript digit", head + b"Content-Length: \xb2\r\n\r\n" + body, 400),
            ("Content-Length of 5000 digits", head + b"Content-Length: " + b"9" * 5000 + b"\r\n\r\n" + body, 413),
            ("Content-Length in hexadecimal", head + b"Content-Length: 0x10\r\n\r\n" + body, 400),
            ("Transfer-Encoding with a space before the colon, and a Content-Length",
             head + b"Transfer-Encoding : chunked\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body), 400),
            ("Transfer-Encoding identity", head + b"Transfer-Encoding: identity\r\nContent-Length: %d\r\n\r\n%s"
             % (len(body), body), 411),
            ("header line without a colon", head + b"Content-Length %d\r\n\r\n%s" % (len(body), body), 400),
            ("folded header line", head + b"Content-Length: %d\r\n x\r\n\r\n%s" % (len(body), body), 400),
            ("no HTTP version", b"POST /v1/vi1/feedback\r\n\r\n", 400),
            ("HTTP/2.0", head.replace(b"HTTP/1.1", b"HTTP/2.0") + b"Content-Length: 0\r\n\r\n", 505),
            ("HTTP/1.1 in lower case", head.replace(b"HTTP/1.1", b"http/1.1") + b"Content-Length: 0\r\n\r\n", 400),
            ("request line of 10,000 bytes", b"POST /" + b"a" * 10000 + b" HTTP/1.1\r\n\r\n", 414),
        ]
        before = len(self.service.dump())
        for name, request, expected_code in cases:
            with self.subTest(name):
                status_line, headers, answer_body = self.service.exchange(request)
                self.assertRegex(status_line, r"\AHTTP/1\.1 %d [A-Z]" % expected_code)
                self.assertIn("Content-Length: %d" % len(answer_body), headers)
                self.assert_signed_envelope(json.loads(answer_body), "error")
        self.assertEqual(len(self.service.dump()), before)

    def test_database_is_readable_by_its_owner_only(self):
        self.assertEqual(os.stat(self.service.db).st_mode & 0o777, 0o600)

    def test_latest_version_offers_the_default_release(self):
        for version in ("1.0.0", "", "9.9.9-beta+build.7"):
            with self.subTest(version):
                code, body = self.service.post(LATEST, json.dumps({"client_version": version}, indent=2))
                self.assertEqual(code, 200, body)
                answer = json.loads(body)
                self.assert_signed_envelope(
                    answer, "ok", keys=("status", "message", "user", "latest_version", "release_url", "signature"))
                self.assertEqual(answer["latest_version"], "1.0.1")
                self.assertEqual(answer["release_url"], "https://wrenaudio.com/vi-1/releases/latest")

    def test_port_file_holds_the_decimal_port_and_a_newline(self):
        self.assertRegex(self.service.port_text, r"\A[1-9][0-9]*\n\Z")


class Options(ServiceTestCase):

    def test_latest_version_and_release_url_from_the_command_line(self):
        service = RunningService("--latest-version", "2.3.4", "--release-url", "https://example.org/vi-1/2.3.4")
        try:
            code, body = service.post(LATEST, '{"client_version": "1.0.1"}')
            answer = json.loads(body)
        finally:
            self.assertEqual(service.stop()[0], 0)
        self.assertEqual(code, 200)
        self.assertEqual((answer["latest_version"], answer["release_url"]), ("2.3.4", "https://example.org/vi-1/2.3.4"))
        self.assertEqual(answer["signature"], signature_of("ok", "", ""))

    def test_tls_serves_https_and_survives_a_plain_http_client(self):
        service = RunningService("--tls", "--tls-cert", TLS_CERT, "--tls-key", TLS_KEY)
        try:
            # Verified against the test certificate, host name (IP) included.
            context = ssl.create_default_context(cafile=TLS_CERT)
            with self.assertRaises((http.client.HTTPException, ConnectionError)):
                service.post(LATEST, '{"client_version": "1.0.0"}')
            code, body = service.post(LATEST, '{"client_version": "1.0.0"}', tls=context)
            self.assertEqual(code, 200)
            self.assert_signed_envelope(
                json.loads(body), "ok", keys=("status", "message", "user", "latest_version", "release_url", "signature"))
            code, body = service.post(FEEDBACK, feedback_text(), tls=context)
            self.assertEqual((code, json.loads(body)["status"]), (200, "ok"))
        finally:
            exit_code, stderr = service.stop()
        self.assertEqual((exit_code, stderr), (0, ""))

    def test_refuses_to_start_without_a_key(self):
        with tempfile.TemporaryDirectory() as folder:
            empty_key = os.path.join(folder, "empty")
            with open(empty_key, "w") as file:
                file.write("\n")
            for name, key_file in (("missing file", os.path.join(folder, "absent")), ("empty key", empty_key)):
                with self.subTest(name):
                    result = subprocess.run(
                        [sys.executable, SERVICE, "--key-file", key_file, "--db", os.path.join(folder, "db"),
                         "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                    self.assertNotEqual(result.returncode, 0)
                    self.assertEqual(result.stdout, b"")
                    self.assertRegex(result.stderr.decode(), r"\Avi1_service: [^\n]*key file[^\n]*\n\Z")


def connect(port, source="127.0.0.1"):
    return socket.create_connection(("127.0.0.1", port), source_address=(source, 0))


def held_connection(port, source):
    """A connection the service keeps open. The service gives a finished
    connection's slot back on its own thread, a moment after the client has
    its answer: a connection made in that moment can find every slot still
    taken and be turned away (closed at once, unread); it is made again."""
    for _ in range(40):
        client = connect(port, source)
        turned_away, _, _ = select.select([client], [], [], 0.3)
        if not turned_away:
            return client
        client.close()
        time.sleep(0.05)
    raise AssertionError("no connection from %s was kept open" % source)


def is_served(service, source):
    """Whether a latest-version request from `source` gets its answer (a
    connection turned away is closed unread)."""
    try:
        code, _ = service.post(LATEST, '{"client_version": "1.0.0"}', source=source)
        return code == 200
    except (http.client.HTTPException, ConnectionError):
        return False


class Limits(ServiceTestCase):
    maxDiff = None

    def test_the_deadline_covers_the_whole_request_and_stalls_are_not_logged(self):
        service = RunningService("--request-deadline", "1")
        try:
            request = b"POST /v1/vi1/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            stalled = connect(service.port)
            stalled.sendall(request[:30])
            # A byte every 0.1 s: each read is quick, the request never ends.
            trickling = connect(service.port)
            answers, open_clients = {stalled: b"", trickling: b""}, {stalled, trickling}
            for index in range(60):  # 6 s at most
                if index < len(request) and trickling in open_clients:
                    try:
                        trickling.sendall(request[index:index + 1])
                    except ConnectionError:
                        pass  # refused already: read the answer
                readable, _, _ = select.select(list(open_clients), [], [], 0.1)
                for client in readable:
                    chunk = client.recv(65536)
                    answers[client] += chunk
                    if not chunk:
                        open_clients.discard(client)
                if not open_clients:
                    break
            for name, client in (("stalled", stalled), ("trickling", trickling)):
                with self.subTest(name):
                    self.assertRegex(answers.get(client, b"").decode("latin-1"), r"\AHTTP/1\.1 408 ")
                    self.assert_signed_envelope(json.loads(answers[client].partition(b"\r\n\r\n")[2]), "error")
                client.close()
            self.assertTrue(is_served(service, "127.0.0.1"))
        finally:
            exit_code, stderr = service.stop()
        self.assertEqual((exit_code, stderr), (0, ""))

    def test_connections_are_capped_per_client_and_the_slowest_make_room(self):
        service = RunningService("--max-connections", "6", "--max-connections-per-client", "4")
        idle = []
        try:
            idle += [connect(service.port, "127.0.0.2") for _ in range(4)]
            self.assertFalse(is_served(service, "127.0.0.2"), "a fifth connection from one address")
            self.assertTrue(is_served(service, "127.0.0.3"), "another address while one holds four")
            # The check above has just given its slot back, or is about to.
            idle += [held_connection(service.port, "127.0.0.3") for _ in range(2)]
            for client in idle:
                client.sendall(b"POST /v1/vi1/feedback HTTP/1.1\r\n")
            time.sleep(1.2)  # every slot is taken by a client that has been slow for over a second
            self.assertTrue(is_served(service, "127.0.0.4"), "a seventh connection in all")
            readable, _, _ = select.select(idle, [], [], 2)
            self.assertEqual(readable, idle[:1], "the oldest connection is closed to make room")
            self.assertEqual(idle[0].recv(100), b"")
            for client in idle:
                client.close()
            # The slots come free once the service has seen the connections close.
            served = False
            for _ in range(50):
                served = is_served(service, "127.0.0.2")
                if served:
                    break
                time.sleep(0.05)
            self.assertTrue(served, "after the idle connections closed")
        finally:
            for client in idle:
                client.close()
            exit_code, stderr = service.stop()
        self.assertEqual((exit_code, stderr), (0, ""))

    def test_feedback_is_rate_limited_per_address(self):
        service = RunningService("--feedback-burst", "3", "--feedback-per-hour", "1")
        try:
            outcomes = [(source, service.post(FEEDBACK, feedback_text(message="no. %d" % index), source=source))
                        for index, source in enumerate(["127.0.0.2"] * 4 + ["127.0.0.3"])]
            latest_code, _ = service.post(LATEST, '{"client_version": "1.0.0"}', source="127.0.0.2")
            stored = service.dump()
        finally:
            self.assertEqual(service.stop()[0], 0)
        codes = [code for _, (code, _) in outcomes]
        self.assertEqual(codes, [200, 200, 200, 429, 200])
        refusal = json.loads(outcomes[3][1][1])
        self.assert_signed_envelope(refusal, "error")
        self.assertEqual(latest_code, 200, "update checks are not limited")
        self.assertEqual([row["message"] for row in stored], ["no. 0", "no. 1", "no. 2", "no. 4"])

    def test_a_full_store_refuses_feedback_and_still_answers(self):
        service = RunningService("--max-db-mb", "1", "--feedback-per-hour", "0")
        emoji = "\U0001F3B8"
        largest = plugin_feedback_text(message=emoji * 4000, os_name=emoji * 200, daw_name=emoji * 200)
        try:
            codes = []
            while len(codes) < 40 and 503 not in codes:  # each row takes about 75 kB
                code, body = service.post(FEEDBACK, largest)
                codes.append(code)
            self.assert_signed_envelope(json.loads(body), "error" if code == 503 else "ok")
            latest_code, _ = service.post(LATEST, '{"client_version": "1.0.0"}')
            stored = len(service.dump())
            size = os.path.getsize(service.db)
        finally:
            self.assertEqual(service.stop()[0], 0)
        self.assertEqual(codes[-1], 503)
        self.assertEqual(set(codes[:-1]), {200})
        self.assertEqual(stored, len(codes) - 1)
        self.assertLessEqual(size, 1 << 20)
        self.assertEqual(latest_code, 200)


class WsgiApplication(ServiceTestCase):
    """The application as gunicorn runs it, called in this process."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        store = vi1_service.FeedbackStore(os.path.join(folder.name, "db"), burst=1, per_hour=1, client_key=KEY)
        service = vi1_service.Service(KEY, store, "1.0.1", vi1_service.DEFAULT_RELEASE_URL)
        self.application = wsgiref.validate.validator(vi1_service.Application(service, trusted_proxies=["10.0.0.1"]))

    def call(self, body, remote="192.0.2.1", **headers):
        environ = {"REQUEST_METHOD": "POST", "SCRIPT_NAME": "", "PATH_INFO": FEEDBACK, "QUERY_STRING": "",
                   "REMOTE_ADDR": remote, "CONTENT_TYPE": "application/json", "CONTENT_LENGTH": str(len(body)),
                   "wsgi.input": io.BytesIO(body)}
        environ.update(headers)
        wsgiref.util.setup_testing_defaults(environ)
        started = []
        result = self.application(environ, lambda status, headers: started.append((status, headers)))
        try:
            answer = b"".join(result)
        finally:
            result.close()
        status, response_headers = started[0]
        self.assertIn(("Content-Length", str(len(answer))), response_headers)
        return int(status.split()[0]), json.loads(answer)

    def test_answers_and_refusals(self):
        body = feedback_text(message="via WSGI").encode("utf-8")
        cases = [
            ("feedback", {}, 200),
            ("chunked, as gunicorn passes it on", {"HTTP_TRANSFER_ENCODING": "chunked"}, 411),
            ("Content-Length above the limit", {"CONTENT_LENGTH": "99999999"}, 413),
            ("body shorter than its Content-Length", {"CONTENT_LENGTH": str(len(body) + 1)}, 400),
            ("GET", {"REQUEST_METHOD": "GET"}, 405),
        ]
        for name, headers, expected_code in cases:
            with self.subTest(name):
                code, answer = self.call(body, remote="192.0.2.%d" % len(name), **headers)
                self.assertEqual(code, expected_code, answer)
                self.assert_signed_envelope(answer, "ok" if code == 200 else "error")

    def test_the_rate_limit_believes_x_forwarded_for_from_trusted_proxies_only(self):
        body = feedback_text().encode("utf-8")
        calls = [
            # (peer, X-Forwarded-For, expected code) with one post per address
            ("10.0.0.1", "198.51.100.7", 200),
            ("10.0.0.1", "198.51.100.8", 200),  # another client behind the same proxy
            ("10.0.0.1", "203.0.113.9, 198.51.100.7", 429),  # the proxy's own entry is the last
            ("192.0.2.5", "198.51.100.9", 200),
            ("192.0.2.5", "198.51.100.10", 429),  # not a proxy: its own address counts
        ]
        for remote, forwarded, expected_code in calls:
            with self.subTest(remote=remote, forwarded=forwarded):
                code, _ = self.call(body, remote=remote, HTTP_X_FORWARDED_FOR=forwarded)
                self.assertEqual(code, expected_code)


@unittest.skipUnless(shutil.which("gunicorn"), "gunicorn is not installed")
class Gunicorn(ServiceTestCase):

    def test_serves_the_application_with_the_production_settings(self):
        with tempfile.TemporaryDirectory() as folder:
            key_file = os.path.join(folder, "key")
            with open(key_file, "w") as file:
                file.write(KEY)
            with socket.socket() as probe:  # a free port for gunicorn, which writes no port file
                probe.bind(("127.0.0.1", 0))
                port = probe.getsockname()[1]
            environment = dict(os.environ, VI1_KEY_FILE=key_file, VI1_DB=os.path.join(folder, "db"),
                               VI1_BIND="127.0.0.1:%d" % port, VI1_WORKERS="1")
            process = subprocess.Popen(["gunicorn", "--config", "gunicorn.conf.py", "vi1_service:create_app()"],
                                       cwd=HERE, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                service = RunningService.__new__(RunningService)
                service.port = port
                for _ in range(100):
                    if is_served(service, "127.0.0.1"):
                        break
                    self.assertIsNone(process.poll(), "gunicorn ended")
                    time.sleep(0.05)
                code, body = service.post(FEEDBACK, plugin_feedback_text(message="\U0001F3B8" * 4000))
                self.assertEqual(code, 200, body)
                self.assert_signed_envelope(json.loads(body), "ok")
                self.assertEqual(os.stat(os.path.join(folder, "db")).st_mode & 0o777, 0o600)
            finally:
                process.terminate()
                process.wait()
                process.stderr.close()


class Misbehaviour(ServiceTestCase):

    def test_every_kind_on_both_endpoints(self):
        normal_feedback = {"status": "ok", "message": THANKS, "user": ""}
        normal_latest = {"status": "ok", "message": "", "user": "", "latest_version": "1.0.1",
                        "release_url": "https://wrenaudio.com/vi-1/releases/latest"}
        for kind in vi1_service.MISBEHAVIOURS:
            if kind == "hang":
                continue  # test_hang_holds_the_request_until_sigterm
            with self.subTest(kind):
                service = RunningService("--misbehave", kind)
                try:
                    feedback_answer = service.post(FEEDBACK, feedback_text())
                    latest_answer = service.post(LATEST, '{"client_version": "1.0.0"}')
                    stored = service.dump()
                finally:
                    self.assertEqual(service.stop()[0], 0)
                self.check_misbehaved(kind, feedback_answer, normal_feedback)
                self.check_misbehaved(kind, latest_answer, normal_latest)
                self.assertEqual(len(stored), 1 if kind in ("unsigned", "bad-signature", "status-caps") else 0)

    def check_misbehaved(self, kind, code_and_body, normal):
        code, body = code_and_body
        if kind in ("array", "empty", "null"):
            self.assertEqual((code, body), (200, {"array": b"[]", "empty": b"", "null": b"null"}[kind]))
            return
        answer = json.loads(body)
        signature = answer.pop("signature", None)
        if kind == "unsigned":
            self.assertEqual((code, answer, signature), (200, normal, None))
        elif kind == "bad-signature":
            self.assertEqual((code, answer), (200, normal))
            self.assertRegex(signature, HEX64)
            self.assertNotEqual(signature, signature_of(answer["status"], answer["message"], answer["user"]))
        elif kind == "status-caps":
            self.assertEqual((code, answer), (200, dict(normal, status="OK")))
            self.assertEqual(signature, signature_of("OK", normal["message"], ""))
        elif kind == "oversized":
            self.assertEqual(len(body), 70000)
            answer.pop("filler")
            self.assertEqual((code, answer), (200, normal))
            self.assertEqual(signature, signature_of("ok", normal["message"], ""))
        elif kind == "refuse-500":
            self.assertEqual((code, answer), (500, {"status": "error", "message": "Service temporarily unavailable",
                                                    "user": ""}))
            self.assertEqual(signature, signature_of("error", "Service temporarily unavailable", ""))
        elif kind == "no-message":
            self.assertEqual((code, answer), (200, {"status": "error", "user": ""}))
            self.assertEqual(signature, signature_of("error", "", ""))
        else:
            self.fail("no check for misbehaviour " + kind)

    def test_hang_holds_the_request_until_sigterm(self):
        service = RunningService("--misbehave", "hang", "--verbose")
        body = feedback_text().encode("utf-8")
        client = socket.create_connection(("127.0.0.1", service.port))
        with client:
            client.sendall(b"POST /v1/vi1/feedback HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            # With --verbose the service logs each request once it has read it.
            log = []
            while not any("read POST /v1/vi1/feedback" in line for line in log):
                line = service.process.stderr.readline().decode()
                self.assertTrue(line, "service ended before reading the request: %r" % log)
                log.append(line)
            service.process.send_signal(signal.SIGTERM)
            # wait() without a time limit: a service that cannot stop while a
            # request hangs blocks here, and CTest's timeout reports it.
            exit_code = service.process.wait()
            self.assertEqual(client.recv(1), b"", "the held request got an answer")
        log.append(service.process.stderr.read().decode())
        service.process.stderr.close()
        stored = service.dump()
        service.folder.cleanup()
        self.assertEqual(exit_code, 0, "".join(log))
        self.assertEqual(stored, [])
        self.assertNotIn(KEY, "".join(log))


if __name__ == "__main__":
    unittest.main()
