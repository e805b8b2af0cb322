#!/bin/sh
# Writes the hash list of a scan folder the way sha256sum does ("HASH *path"), with the hash
# upper-cased, and signs it with openssl (RSA-PSS, salt as long as the hash).
#
#   make_hash_list.sh [options] FOLDER
#     -n NAME        name of the hash list (default HashList); NAME, NAME.sig and NAME.sha
#                    (and NAME.tmp, the list being made) are never listed
#     -k KEY.pem     sign with this private key into NAME.sig (no signature without it)
#     -a ALG         sha1 or sha256 (default sha256)
#     --lower        keep the hash lower-case
#     --backslash    write the paths with '\' instead of '/'
#     --crlf         end the lines with CR LF
#     --keep-list    do not list again; only sign the list as it is
set -eu
name=HashList key= alg=sha256 lower= backslash= crlf= keep=
while [ $# -gt 1 ]; do
    case $1 in
        -n) name=$2; shift 2 ;;
        -k) key=$2; shift 2 ;;
        -a) alg=$2; shift 2 ;;
        --lower) lower=1; shift ;;
        --backslash) backslash=1; shift ;;
        --crlf) crlf=1; shift ;;
        --keep-list) keep=1; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
cd "$1"
if [ -z "$keep" ]; then
    find . -type f ! -path "./$name" ! -path "./$name.sig" ! -path "./$name.sha" ! -path "./$name.tmp" | sed 's|^\./||' |
        LC_ALL=C sort | tr '\n' '\0' | xargs -0 -r sha256sum -b > "$name.tmp"
    [ -z "$lower" ] && sed -i 's/^[0-9a-f]*/\U&/' "$name.tmp"
    [ -n "$backslash" ] && sed -i 's|/|\\|g' "$name.tmp"
    [ -n "$crlf" ] && sed -i 's/$/\r/' "$name.tmp"
    mv "$name.tmp" "$name"
fi
if [ -n "$key" ]; then
    openssl dgst -"$alg" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign "$key" \
        -out "$name.sig" "$name"
fi
