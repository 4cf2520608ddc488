#!/bin/sh
# Makes the certificates the transport tests use, into the directory given:
# a CA, a server certificate for localhost and 127.0.0.1, one for another
# name, a client certificate, a second (untrusted) CA and the server key as
# encrypted PKCS#8 (pass phrase "keypass"). EC P-256 keys keep it fast.
set -eu
dir="$1"
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca() {
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}

leaf() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 \
    -out "$1.pem" -extfile "$1.ext" 2>/dev/null
}

ca ca "Transport Test CA"
ca wrongca "Untrusted Test CA"
leaf server localhost "DNS:localhost,IP:127.0.0.1"
leaf other other.example "DNS:other.example"
leaf client "Transport Test Client" "DNS:client.example"
openssl pkcs8 -topk8 -in server.key -out server-enc.key -passout pass:keypass -v2 aes-256-cbc
