#!/usr/bin/env bash
# with-test-servers.sh [--wine] COMMAND [ARGS...]: runs COMMAND with a real web server (Debian's
# nginx) and a real HTTP proxy (Debian's tinyproxy) beside it, both started here on free loopback
# ports in a private temporary folder and stopped (and the folder removed) when COMMAND ends,
# however it ends. COMMAND finds them in the environment:
#   UPDATER_TEST_HTTP_PORT   the web server's port
#   UPDATER_TEST_HTTP_ROOT   the folder it serves (fresh and empty)
#   UPDATER_TEST_SLOW_PORT   a second server on the same folder that sends each response at
#                            UPDATER_TEST_SLOW_RATE (nginx's limit_rate, default 96k) per second
#   UPDATER_TEST_PROXY_PORT  the proxy's port (it accepts 127.0.0.1 only)
#   UPDATER_TEST_PROXY_LOG   the proxy's log, one "Request (...): GET ..." line per request
# With --wine the two paths are given as a Windows program under Wine opens them (Z:\...).
# The Windows test binary needs this: Wine can start a Unix program but can neither wait for it
# nor stop it. The exit code is COMMAND's.
set -u
wine_paths=0
if [ "${1:-}" = "--wine" ]; then
  wine_paths=1
  shift
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-servers-XXXXXX") || exit 1
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir "$work/www" "$work/nginx" "$work/proxy" || exit 1

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_listening() {
  for _ in $(seq 200); do listening "$1" && return 0; sleep 0.05; done
  echo "with-test-servers: nothing listens on port $1" >&2
  return 1
}

http_port=$(free_port) || exit 1
slow_port=$http_port
# A probe's port is free again once it returns: the next may repeat an earlier one.
while [ "$slow_port" = "$http_port" ]; do slow_port=$(free_port) || exit 1; done
{
  echo "daemon off; master_process off; worker_processes 1;"
  echo "pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;"
  echo "events { worker_connections 64; }"
  echo "http { access_log off;"
  for temp in client_body proxy fastcgi uwsgi scgi; do echo "  ${temp}_temp_path $work/nginx/$temp;"; done
  echo "  server { listen 127.0.0.1:$http_port; root $work/www; }"
  echo "  server { listen 127.0.0.1:$slow_port; root $work/www; limit_rate ${UPDATER_TEST_SLOW_RATE:-96k}; } }"
} >"$work/nginx/nginx.conf"
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
  </dev/null >/dev/null 2>&1 &
pids+=($!)

proxy_port=$http_port
while [ "$proxy_port" = "$http_port" ] || [ "$proxy_port" = "$slow_port" ]; do
  proxy_port=$(free_port) || exit 1
done
cat >"$work/proxy/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 60
Allow 127.0.0.1
MaxClients 16
LogLevel Info
LogFile "$work/proxy/tinyproxy.log"
CONF
/usr/bin/tinyproxy -d -c "$work/proxy/tinyproxy.conf" </dev/null >"$work/proxy/tinyproxy.out" 2>&1 &
pids+=($!)

wait_listening "$http_port" || exit 1
wait_listening "$slow_port" || exit 1
wait_listening "$proxy_port" || exit 1

as_seen() {
  if [ "$wine_paths" = 1 ]; then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi
}
export UPDATER_TEST_HTTP_PORT=$http_port UPDATER_TEST_PROXY_PORT=$proxy_port
export UPDATER_TEST_SLOW_PORT=$slow_port
UPDATER_TEST_HTTP_ROOT=$(as_seen "$work/www")
UPDATER_TEST_PROXY_LOG=$(as_seen "$work/proxy/tinyproxy.log")
export UPDATER_TEST_HTTP_ROOT UPDATER_TEST_PROXY_LOG

"$@"
