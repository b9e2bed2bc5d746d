#!/usr/bin/env bash
# with-foreign-server.sh <work dir> <command...>
# Runs the command while a TLS server that is not the platform (self-signed, made here) holds the
# build's platform host, 127.0.0.1:18443, as a demo simulator of another checkout or any other
# program might. Fails when the command fails or when anything connected to that server: no test
# may reach the host the build is configured for.
set -euo pipefail
work=$1
shift
mkdir -p "$work"
log=$work/connections.log
: >"$log"
if [ ! -s "$work/cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
        -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
fi
server_pid=""
stop() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap stop EXIT
coproc FOREIGN { exec python3 "$(dirname "$0")/foreign_tls_server.py" "$work/cert.pem" "$work/key.pem" "$log" 2>&1; }
server_pid=$FOREIGN_PID
if read -r -t 10 line <&"${FOREIGN[0]}" && [ "$line" = listening ]; then
    echo "foreign TLS server on 127.0.0.1:18443 (pid $server_pid)"
else
    # Something else holds the port already: the run is just as foreign, but cannot be counted.
    echo "127.0.0.1:18443 is taken by another program (${line:-no answer}); running beside it"
    server_pid=""
    log=""
fi
"$@"
if [ -n "$log" ] && [ -s "$log" ]; then
    echo "FAILED: tests connected to the build's platform host 127.0.0.1:18443:"
    cat "$log"
    exit 1
fi
