#!/bin/sh
# Makes the RSA keys of the signing tests in OUT: signer (2048 bits), signer1024, other and
# untrusted, each as NAME.pem (private, PEM), NAME.pk8.der (private, PKCS#8 DER) and
# NAME.pub.pem (public). Without openssl it makes nothing and the tests skip.
set -eu
out=$1
if ! command -v openssl > /dev/null 2>&1; then
    echo "openssl is missing: no test keys" >&2
    exit 0
fi
[ -f "$out/complete" ] && exit 0
mkdir -p "$out"
make_key() {
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$out/$1.pem" 2> /dev/null
    openssl pkcs8 -topk8 -nocrypt -outform DER -in "$out/$1.pem" -out "$out/$1.pk8.der"
    openssl pkey -pubout -in "$out/$1.pem" -out "$out/$1.pub.pem"
}
make_key signer 2048
make_key signer1024 1024
make_key other 2048
make_key untrusted 2048
touch "$out/complete"
