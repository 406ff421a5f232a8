"""gunicorn settings for VI-1's web service in production:

    gunicorn --config gunicorn.conf.py 'vi1_service:create_app()'

run from this folder (or with --chdir). The application reads its own
settings from the environment (VI1_KEY_FILE, VI1_DB, ...; see
vi1_service.create_app and README.md). These settings read VI1_BIND,
VI1_WORKERS, VI1_TLS_CERT and VI1_TLS_KEY.

Synchronous workers handle one request at a time each, so a slow client
holds a whole worker: in front of them belongs a reverse proxy that buffers
whole requests (README.md, Deployment). `timeout` is then the deadline of a
request inside the service; a worker that overruns it is killed and replaced.
"""
import multiprocessing
import os

bind = [os.environ.get("VI1_BIND", "127.0.0.1:8000")]
workers = int(os.environ.get("VI1_WORKERS", 2 * multiprocessing.cpu_count() + 1))
worker_class = "sync"
timeout = 10  # seconds: the plug-in gives up after about as long
graceful_timeout = 10
backlog = 256

# Requests are small: the longest valid request line is under 40 bytes and
# the plug-in sends a handful of headers.
limit_request_line = 1024
limit_request_fields = 32
limit_request_field_size = 4096

# Workers are replaced now and then, so that no slow leak can accumulate.
max_requests = 20000
max_requests_jitter = 2000

# The workers' heartbeat files in memory, not on a disk that may stall.
worker_tmp_dir = "/dev/shm" if os.path.isdir("/dev/shm") else None

# Without a reverse proxy, gunicorn itself can serve HTTPS.
if os.environ.get("VI1_TLS_CERT"):
    certfile = os.environ["VI1_TLS_CERT"]
    keyfile = os.environ["VI1_TLS_KEY"]
