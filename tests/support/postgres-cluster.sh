#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests of the production store.
#   postgres-cluster.sh start STATE_FOLDER
#   postgres-cluster.sh stop STATE_FOLDER
#   postgres-cluster.sh halt STATE_FOLDER     stops the server, keeping its data
#   postgres-cluster.sh resume STATE_FOLDER   starts it again after halt
# start makes a cluster in a new temporary folder and starts it on a Unix socket
# there (no TCP port), with password authentication for the user "lumta". It
# writes into STATE_FOLDER what the tests read:
#   host     the socket's folder, as libpq's host takes it
#   pgpass   the password file for PGPASSFILE (so no password is in a setting)
#   cluster  the temporary folder, which stop removes after stopping the server
# Run as root, the server runs as "nobody" (PostgreSQL refuses to run as root).
# LUMTA_POSTGRES_TLS_PORT=N also has it listen on 127.0.0.1:N, TLS only (a plain
# connection over TCP is refused), with a certificate for the name "localhost"
# signed by a test authority made here; STATE_FOLDER then also holds
#   ca.crt   the test authority's certificate, libpq's root.crt
# and pgpass has the password for that port too.
# The server runs with fsync off, which makes the tests fast and a power cut
# lose it; LUMTA_POSTGRES_FSYNC=on keeps fsync on (the benchmark's figures).
set -euo pipefail

action=${1:-}
state=${2:-}
case "$action" in start | stop | halt | resume) ;; *) action= ;; esac
if [ -z "$state" ] || [ -z "$action" ]; then
  echo "usage: $0 start|stop|halt|resume STATE_FOLDER" >&2
  exit 2
fi

fsync=${LUMTA_POSTGRES_FSYNC:-off}
tls_port=${LUMTA_POSTGRES_TLS_PORT:-}
if [ -n "$tls_port" ] && ! [[ "$tls_port" =~ ^[0-9]+$ && "$tls_port" -ge 1024 && "$tls_port" -le 65535 ]]; then
  echo "$0: LUMTA_POSTGRES_TLS_PORT must be a port number from 1024 to 65535, not \"$tls_port\"" >&2
  exit 2
fi
if [ "$fsync" != on ] && [ "$fsync" != off ]; then
  echo "$0: LUMTA_POSTGRES_FSYNC must be on or off, not \"$fsync\"" >&2
  exit 2
fi

bin=${LUMTA_POSTGRES_BIN:-}
if [ -z "$bin" ]; then
  for candidate in /usr/lib/postgresql/*/bin; do
    [ -x "$candidate/initdb" ] && bin=$candidate
  done
fi
if [ -z "$bin" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "$0: no PostgreSQL server programs (Debian package postgresql; tools/install-deps.sh test)" >&2
  exit 1
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(runuser -u nobody --)
fi

start_server() {
  local cluster=$1 tcp="-c listen_addresses=''"
  if [ -f "$cluster/tls_port" ]; then
    tcp="-c listen_addresses=127.0.0.1 -c port=$(cat "$cluster/tls_port") -c ssl=on"
    tcp+=" -c ssl_cert_file=$cluster/tls/server.crt -c ssl_key_file=$cluster/tls/server.key"
  fi
  "${as_server[@]}" "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/log" -w -t 120 \
    -o "$tcp -c unix_socket_directories='$cluster' -c fsync=$(cat "$cluster/fsync") -c max_connections=40" \
    start >/dev/null
}

# The test authority and the server's certificate for "localhost" (no other name, no address).
make_certificates() {
  local tls=$1
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=LUMTA test authority" \
    -keyout "$tls/ca.key" -out "$tls/ca.crt" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost\n' > "$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
    -extfile "$tls/server.ext" -out "$tls/server.crt" 2>/dev/null
  chmod 600 "$tls/server.key" "$tls/ca.key"
}

stop_cluster() {
  local cluster=$1
  if [ -d "$cluster/data" ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$cluster/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$cluster"
}

# The server of a test that takes it away in the middle of its work and brings it back.
if [ "$action" = halt ] || [ "$action" = resume ]; then
  if [ ! -f "$state/cluster" ]; then
    echo "$0: no server was started in $state" >&2
    exit 1
  fi
  cluster=$(cat "$state/cluster")
  if [ "$action" = halt ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$cluster/data" -m fast -w -t 120 stop >/dev/null
  else
    start_server "$cluster"
  fi
  exit 0
fi

# A server left behind by a run that was killed is stopped first.
if [ -f "$state/cluster" ]; then
  stop_cluster "$(cat "$state/cluster")"
fi
rm -f "$state/cluster" "$state/host" "$state/pgpass" "$state/ca.crt"
[ "$action" = stop ] && exit 0

mkdir -p "$state"
cluster=$(mktemp -d /tmp/lumta-pg.XXXXXX)
echo "$cluster" > "$state/cluster"
trap 'echo "$0: the server did not start; its log:" >&2; cat "$cluster/log" >&2 2>/dev/null || true; stop_cluster "$cluster"; rm -f "$state/cluster"' ERR

password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" > "$cluster/password"
if [ -n "$tls_port" ]; then
  command -v openssl >/dev/null || { echo "$0: no openssl program for the test certificates (Debian package openssl)" >&2; exit 1; }
  make_certificates "$cluster/tls"
  echo "$tls_port" > "$cluster/tls_port"
fi
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody: "$cluster"
fi
chmod 700 "$cluster"
"${as_server[@]}" "$bin/initdb" -D "$cluster/data" -U lumta --pwfile="$cluster/password" \
  --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$cluster/initdb.log" 2>&1
rm -f "$cluster/password"
echo "$fsync" > "$cluster/fsync"
if [ -n "$tls_port" ]; then
  # Over TCP only encrypted connections: a client that does not ask for TLS is turned away.
  { echo "hostnossl all all all reject"; cat "$cluster/data/pg_hba.conf"; } > "$cluster/pg_hba.conf"
  "${as_server[@]}" cp "$cluster/pg_hba.conf" "$cluster/data/pg_hba.conf"
  rm -f "$cluster/pg_hba.conf"
fi
start_server "$cluster"
# The socket's folder must be reachable by the tests' user.
chmod 711 "$cluster"

printf '%s\n' "$cluster" > "$state/host"
(umask 077; printf '%s:5432:*:lumta:%s\n' "$cluster" "$password" > "$state/pgpass")
if [ -n "$tls_port" ]; then
  (umask 077; printf '*:%s:*:lumta:%s\n' "$tls_port" "$password" >> "$state/pgpass")
  cp "$cluster/tls/ca.crt" "$state/ca.crt"
  echo "PostgreSQL also on 127.0.0.1:$tls_port, TLS only, certificate for localhost"
fi
trap - ERR
echo "PostgreSQL started in $cluster (fsync $fsync)"
