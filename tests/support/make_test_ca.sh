#!/usr/bin/env bash
# Makes a test CA and one server certificate naming every host in the hosts file.
# Reuses what exists when the host list has not changed.
set -euo pipefail
out=$1 hosts=$2
mkdir -p "$out"
stamp=$(sha256sum "$hosts" "$0" | sha256sum | cut -c1-16)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ] && [ -f "$out/server.pem" ]; then
  exit 0
fi
cd "$out"
san="IP:127.0.0.1,IP:::1"
while read -r host; do
  host=${host%%#*}; host=$(echo "$host" | tr -d '[:space:]')
  [ -n "$host" ] && san="$san,DNS:$host"
done < "$hosts"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Vantor Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > ext.cnf
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 3650 -extfile ext.cnf 2>/dev/null
echo "$stamp" > stamp
