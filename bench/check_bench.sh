#!/usr/bin/env bash
# Measures the real updater.exe (release preset) checking an up-to-date installation and hashing
# one big file, next to the plain tools doing the same work, in one run, and prints both times
# and their ratios:
#   check:     `updater.exe -check 1 ...` in an installation of 10 000 small files (1-64 KiB, some
#              of 1-2 MiB) that a local nginx serves as release 1, against curl of the version
#              file + one `openssl dgst -sha256` run over every installed file (through xargs)
#   hash mode: `updater.exe -check 1 -hash FILE` on a 256 MiB file against
#              `openssl dgst -sha256 FILE`, as a throughput ratio
# Each side runs RUNS times (default 5) with warm caches; the medians are compared.
#   bench/check_bench.sh [RUNS] [FILES]
set -euo pipefail
# shellcheck source=bench/served_bench_common.sh
. "$(dirname "$0")/served_bench_common.sh"
runs=${1:-5}
file_count=${2:-10000}
mkdir -p tree publisher r1 inst

# Sizes spread evenly on a log scale from 1 to 64 KiB, one file in 500 of 1-2 MiB; half random
# bytes, half text, in 100 folders.
python3 - tree "$file_count" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(2718)
words = b"tide harbour lantern glacier forest ember wind stone river crown".split()
for n in range(count):
    size = rng.randint(1 << 20, 2 << 20) if n % 500 == 7 else int(1024 * 64 ** rng.random())
    folder = os.path.join(root, "data", f"set{n % 100}")
    os.makedirs(folder, exist_ok=True)
    if n % 2:
        data, name = rng.randbytes(size), f"tile{n}.bin"
    else:
        data = b" ".join(rng.choice(words) for _ in range(size // 6 + 1))[:size]
        name = f"text{n}.txt"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
PY
echo "tree: $(du -sm tree | cut -f1) MiB in $(find tree -type f | wc -l) files"

common="-language en -edition retail -endowment full -game vantric"
printf 'MagicVersionFile\r\n%s %s/vantric/updater/updater.exe\r\n0\r\n\r\n\r\n' \
  "$(sha256sum "$updater" | cut -d' ' -f1)" "$server" >publisher/version.0.txt
printf '%s\n' "$common -release 1
-old_version version.0.txt -old_hashes \"\"
-new_version ../r1/version.1.txt -new_hashes ../r1/hashes.txt
-source ../tree/ -target ../r1/ -tag r1 -url $server/vantric/files" >publisher/options.txt
"$tool" write-config publisher/options.txt publisher/config.bin
code=0
"$updater" -wdir publisher >/dev/null 2>&1 || code=$?
[ "$code" = 4 ] || { echo "the release build ended with $code" >&2; exit 1; }
mkdir -p "$www"/vantric/{versions,files,updater}
cp "$updater" "$www/vantric/updater/updater.exe"
cp r1/*.oxa "$www/vantric/files/"
version_bin=$www/vantric/versions/version.retail.full.txt.bin
"$tool" protect "$key" r1/version.1.txt "$www/vantric/versions/version.1.txt.bin"
cp "$www/vantric/versions/version.1.txt.bin" "$version_bin"
printf '%s\n' "$common -server $server -execute \"\"" >inst/options.txt
"$tool" write-config inst/options.txt inst/config.bin
rm inst/options.txt
code=0
(cd inst && "$updater" >/dev/null 2>&1) || code=$?
[ "$code" = 2 ] || { echo "the installation ended with $code" >&2; exit 1; }
(cd inst && find data -type f | sort) >files.txt
echo "installed: $(wc -l <files.txt) files"

# median SECONDS...: the middle value (the lower one of an even count).
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {  # command...: the wall time of the command, its output dropped
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.4f", a - b }'
}
check() {
  local code=0 out
  out=$(cd inst && "$updater" -check 1 $common -server "$server") || code=$?
  [ "$code" = 0 ] && [[ "$out" =~ ^[0-9a-f]{32}$ ]] ||
    { echo "the check ended with $code, printed '$out'" >&2; exit 1; }
}
baseline_check() {
  curl -sf -o version.bin "http://$server/vantric/versions/version.retail.full.txt.bin"
  (cd inst && xargs -d '\n' openssl dgst -sha256 <../files.txt >../digests.txt)
}
check  # once outside the timing: it must answer "up to date"
t_check=() t_base=()
for _ in $(seq "$runs"); do
  t_check+=("$(seconds check)")
  t_base+=("$(seconds baseline_check)")
done
[ "$(wc -l <digests.txt)" = "$(wc -l <files.txt)" ] || { echo "openssl missed files" >&2; exit 1; }

head -c $((256 << 20)) /dev/urandom >big.bin
expected=$(sha256sum big.bin | cut -d' ' -f1)
line=$("$updater" -check 1 -hash big.bin || true)
[ "$line" = "big.bin $expected" ] || { echo "hash mode printed '$line'" >&2; exit 1; }
t_hash=() t_openssl=()
for _ in $(seq "$runs"); do
  t_hash+=("$(seconds "$updater" -check 1 -hash big.bin)")
  t_openssl+=("$(seconds openssl dgst -sha256 big.bin)")
done

m_check=$(median "${t_check[@]}")
m_base=$(median "${t_base[@]}")
m_hash=$(median "${t_hash[@]}")
m_openssl=$(median "${t_openssl[@]}")
printf 'check of %d files (%d MiB), median of %d runs:\n' "$(wc -l <files.txt)" \
  "$(du -sm inst/data | cut -f1)" "$runs"
printf '  updater.exe -check 1:          %7.3f s\n' "$m_check"
printf '  curl + openssl dgst -sha256:   %7.3f s\n' "$m_base"
awk -v a="$m_check" -v b="$m_base" 'BEGIN { printf "  ratio updater / baseline: %.2f\n", a / b }'
printf 'hash mode on 256 MiB, median of %d runs:\n' "$runs"
awk -v t="$m_hash" 'BEGIN { printf "  updater.exe -hash:    %7.3f s, %6.0f MiB/s\n", t, 256 / t }'
awk -v t="$m_openssl" 'BEGIN { printf "  openssl dgst -sha256: %7.3f s, %6.0f MiB/s\n", t, 256 / t }'
awk -v a="$m_hash" -v b="$m_openssl" \
  'BEGIN { printf "  throughput ratio updater / openssl: %.2f\n", b / a }'
