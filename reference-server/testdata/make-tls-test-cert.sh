#!/usr/bin/env bash
# Writes the self-signed certificate and key the service's tests serve HTTPS
# with (tls-test-cert.pem, tls-test-key.pem, for "localhost" and 127.0.0.1).
# `openssl req -x509` in Debian 12 cannot backdate a certificate, so this signs
# it with `openssl ca`: valid from 2000 to 2100, so that a machine whose clock
# is off either way still accepts it. Test use only: the key is public.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir newcerts
touch index.txt
echo 01 >serial
cat >ca.cnf <<'CONF'
[ ca ]
default_ca = test
[ test ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
default_md = sha256
policy = anything
x509_extensions = leaf
copy_extensions = none
unique_subject = no
[ anything ]
commonName = supplied
[ leaf ]
basicConstraints = critical, CA:TRUE
subjectAltName = DNS:localhost, IP:127.0.0.1
keyUsage = critical, digitalSignature, keyEncipherment, keyCertSign
extendedKeyUsage = serverAuth
CONF
openssl req -new -newkey rsa:2048 -nodes -keyout key.pem -out request.csr -subj "/CN=localhost" 2>/dev/null
openssl ca -batch -config ca.cnf -selfsign -keyfile key.pem -in request.csr -out cert.pem -notext \
    -startdate 20000101000000Z -enddate 21000101000000Z 2>/dev/null
cp cert.pem "$out/tls-test-cert.pem"
cp key.pem "$out/tls-test-key.pem"
