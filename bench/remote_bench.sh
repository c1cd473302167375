#!/usr/bin/env bash
# Remote tiles against local ones. First `vistrane --render` of a 3840 x 2160 view at
# full resolution (Scale 1) in the middle of an 8192 x 4096 pyramid from nginx on
# loopback over plain HTTP, against the same render from disk: the median wall time of each over
# alternate runs, and the ratio (target: at most 1.3). Then http2_bench: a 3840 x 2160
# view of the 16384 x 8192 pyramid of browse_bench.sh from nginx over HTTPS, its
# upstream answering every tile 50 ms late, over HTTP/2 against HTTP/1.1.
#
# Usage: bench/remote_bench.sh BUILD_DIR
# Environment:
#   BENCH_RUNS    measured runs of each (default 5)
#   BENCH_DIR     where the pictures and pyramids are kept (default BUILD_DIR/bench-data)
set -euo pipefail

build=${1:?usage: remote_bench.sh BUILD_DIR}
runs=${BENCH_RUNS:-5}
BENCH_DIR=${BENCH_DIR:-$build/bench-data}
vistrane=$build/bin/vistrane
width=8192 height=4096 view=3840x2160

fail() { echo "remote_bench: $*" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || fail "nginx not found (Debian package nginx-light)"

mkdir -p "$BENCH_DIR"
dir=$(cd "$BENCH_DIR" && pwd)/remote-render
if [ ! -f "$dir/pano.txt" ] || [ "$build/bin/make_sample_tiff" -nt "$dir/pano.txt" ] || [ "$build/bin/carvell" -nt "$dir/pano.txt" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  "$build/bin/make_sample_tiff" "$dir/source.tif" --noise $width $height >/dev/null
  "$build/bin/carvell" --quiet --projection spherical -o "$dir" "$dir/source.tif"
  rm "$dir/source.tif"
fi

# nginx in the foreground on a free loopback port, its files in a directory of its own.
server=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$server/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $server/nginx.pid;
error_log $server/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $server/client_body;
  proxy_temp_path $server/proxy;
  fastcgi_temp_path $server/fastcgi;
  uwsgi_temp_path $server/uwsgi;
  scgi_temp_path $server/scgi;
  types { text/plain txt; image/jpeg jpg; }
  server { listen 127.0.0.1:$port; root $dir; }
}
CONF
"$nginx" -p "$server" -c "$server/nginx.conf" -e "$server/error.log" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null; wait $nginx_pid 2>/dev/null; rm -rf "$server"' EXIT
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break
  sleep 0.05
done

seconds() {
  local start end
  start=$(date +%s.%N)
  "$vistrane" --render "$server/view.png" --view $view --scale 1 --centre $((width / 2)),$((height / 2)) "$1" >"$server/last-run.log" 2>&1 ||
    { sed 's/^/  | /' "$server/last-run.log" >&2; fail "vistrane --render $1 failed"; }
  [ ! -s "$server/last-run.log" ] || { sed 's/^/  | /' "$server/last-run.log" >&2; fail "vistrane --render $1 did not get every tile"; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$server/disk.txt"
: >"$server/http.txt"
for _ in $(seq "$runs"); do
  seconds "$dir/pano.txt" >>"$server/disk.txt"
  seconds "http://127.0.0.1:$port/pano.txt" >>"$server/http.txt"
done
disk=$(median <"$server/disk.txt")
http=$(median <"$server/http.txt")
printf '%-48s %6.2f s\n' "vistrane --render $view at Scale 1 from disk" "$disk"
printf '%-48s %6.2f s\n' "the same from nginx on loopback (HTTP/1.1)" "$http"
printf 'ratio %.2f (target at most 1.3), median of %s alternate runs\n' "$(awk -v a="$http" -v b="$disk" 'BEGIN { print a / b }')" "$runs"

# The pyramid of browse_bench.sh, made there when missing.
pyramid=$BENCH_DIR/browse-pyramid
[ -f "$pyramid/pano.txt" ] || fail "no $pyramid: bench/browse_bench.sh makes it"
"$build/bin/http2_bench" "$pyramid" "$runs"
