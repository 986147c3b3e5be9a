#!/usr/bin/env bash
# Measures the real updater.exe (release preset) installing and updating a generated game tree
# served by a local nginx, next to the plain tools doing the same transfer and decompression, in
# one run, and prints both times and their ratios:
#   fresh install: updater.exe into an empty folder (release 1), against curl of every archive
#                  release 1's version file names + `bzip2 -d` of the tree's .tar.bz2
#   update 1 -> 2: updater.exe on that installation after release 2 (about 10% of the files
#                  changed) is published, against curl of release 2's patch archive(s) +
#                  `bzip2 -d` of a .tar.bz2 of the changed files only
# The .tar.bz2 files are made beforehand and not timed. Both installations are checked against
# their release's hash list after the run (not timed).
# Each side runs RUNS times (default 3): the installation is reset between runs (an empty folder
# with its configuration file; release 1 as the first run left it), and the medians are compared.
#   bench/update_bench.sh [RUNS] [SIZE_MIB]
set -euo pipefail
# shellcheck source=bench/served_bench_common.sh
. "$(dirname "$0")/served_bench_common.sh"
runs=${1:-3}
size_mib=${2:-64}
bench_cleanup() {
  [ -n "${UPDATE_BENCH_KEEP:-}" ] && rm -rf "$UPDATE_BENCH_KEEP" && cp -r "$work" "$UPDATE_BENCH_KEEP" &&
    cp -r "$www" "$UPDATE_BENCH_KEEP/www"
}
mkdir -p tree publisher r1 r2 inst fetch

# The same tree as bench/release_bench.sh (bench/make_tree.py).
python3 "$top/bench/make_tree.py" "$work/tree" "$size_mib"
echo "tree: $(du -sm tree | cut -f1) MiB in $(find tree -type f | wc -l) files"

common="-language en -edition retail -endowment full -game vantric"
publish() {  # options
  printf '%s\n' "$1" >publisher/options.txt
  "$tool" write-config publisher/options.txt publisher/config.bin
  local code=0
  "$updater" -wdir publisher >/dev/null 2>&1 || code=$?
  [ "$code" = 4 ] || { echo "the release build ended with $code" >&2; exit 1; }
}
serve() {  # release folder, version number
  cp "$1"/*.oxa "$www/vantric/files/"
  "$tool" protect "$key" "$1/version.$2.txt" "$www/vantric/versions/version.$2.txt.bin"
  cp "$www/vantric/versions/version.$2.txt.bin" "$www/vantric/versions/version.retail.full.txt.bin"
}
# The archive addresses of a plain version file's packet blocks (the first line of each block).
archives() {
  tr -d '\r' <"$1" | awk 'NR > 5 && !open && NF >= 2 { print $2; open = 1; next } NF == 0 { open = 0 }'
}
check_installation() {  # hash list
  local hash name actual
  while read -r hash name; do
    name=${name#\"}
    name=${name%\"}
    actual=0
    [ -s "inst/$name" ] && actual=$(sha256sum "inst/$name" | cut -d' ' -f1)
    [ "$actual" = "$hash" ] || { echo "MISMATCH after the update: $name" >&2; exit 1; }
  done < <(tr -d '\r' <"$1")
}
seconds() {  # command...: prints the wall time of the command
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$EPOCHREALTIME" -v b="$start" 'BEGIN { printf "%.3f", a - b }'
}
# Runs the updater as a player starts it (window mode, which on Linux draws on standard error and
# ends by itself without -execute) and insists on the window's code 2.
run_update() {
  local code=0
  (cd inst && "$updater" >/dev/null 2>"$work/update.err") || code=$?
  echo "$code" >"$work/update.code"
}
fetch_all() {  # address...
  local args=() i=0
  for address in "$@"; do
    i=$((i + 1))
    args+=("http://$address" -o "fetch/$i.bin")
  done
  curl -sf "${args[@]}"
}

printf 'MagicVersionFile\r\n%s %s/vantric/updater/updater.exe\r\n0\r\n\r\n\r\n' \
  "$(sha256sum "$updater" | cut -d' ' -f1)" "$server" >publisher/version.0.txt
publish "$common -release 1
-old_version version.0.txt -old_hashes \"\"
-new_version ../r1/version.1.txt -new_hashes ../r1/hashes.txt
-source ../tree/ -target ../r1/ -tag r1 -url $server/vantric/files"
mkdir -p "$www"/vantric/{versions,files,updater}
cp "$updater" "$www/vantric/updater/updater.exe"
serve r1 1
printf '%s\n' "$common -server $server -execute \"\"" >inst/options.txt
"$tool" write-config inst/options.txt inst/config.bin
rm inst/options.txt
tar cf - -C tree . | bzip2 -9 >tree.tar.bz2

mapfile -t r1_archives < <(archives r1/version.1.txt)
cp inst/config.bin config.r1.bin
t_install=() t_install_curl=() t_install_bzip2=()
for _ in $(seq "$runs"); do
  rm -rf inst && mkdir inst && cp config.r1.bin inst/config.bin
  t_install+=("$(seconds run_update)")
  [ "$(cat update.code)" = 2 ] || { echo "install ended with $(cat update.code)" >&2; tail inst/updater.log >&2; exit 1; }
  check_installation r1/hashes.txt
  t_install_curl+=("$(seconds fetch_all "${r1_archives[@]}")")
  t_install_bzip2+=("$(seconds sh -c 'bzip2 -dc tree.tar.bz2 >tree.tar')")
  rm -f fetch/* tree.tar
done
cp -r inst inst.r1

# Release 2: every tenth file rewritten with new bytes of the same kind and size.
cp -r tree tree2
changed=()
while IFS= read -r file; do changed+=("$file"); done < <(cd tree2 && find . -type f | sort | awk 'NR % 10 == 3')
python3 - tree2 "${changed[@]}" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(815)
for name in sys.argv[2:]:
    path = os.path.join(root, name)
    size = os.path.getsize(path)
    if name.endswith(".map"):
        data = rng.randbytes(size)
    else:
        data = (b"the second season's lore, rewritten %d\n" % rng.randint(0, 1 << 30)) * (size // 40 + 1)
    with open(path, "wb") as f:
        f.write(data[:size])
PY
tar cf - -C tree2 "${changed[@]}" | bzip2 -9 >changed.tar.bz2
publish "$common -release 1
-old_version ../r1/version.1.txt -old_hashes ../r1/hashes.txt
-new_version ../r2/version.2.txt -new_hashes ../r2/hashes.txt
-source ../tree2/ -target ../r2/ -tag r2 -url $server/vantric/files"
serve r2 2
mapfile -t r2_patches < <(archives r2/version.2.txt | grep '/r2_patch')
[ "${#r2_patches[@]}" -gt 0 ] || { echo "release 2 has no patch archive" >&2; exit 1; }
t_update=() t_update_curl=() t_update_bzip2=()
for _ in $(seq "$runs"); do
  rm -rf inst && cp -r inst.r1 inst
  t_update+=("$(seconds run_update)")
  [ "$(cat update.code)" = 2 ] || { echo "update ended with $(cat update.code)" >&2; tail inst/updater.log >&2; exit 1; }
  check_installation r2/hashes.txt
  t_update_curl+=("$(seconds fetch_all "${r2_patches[@]}")")
  t_update_bzip2+=("$(seconds sh -c 'bzip2 -dc changed.tar.bz2 >changed.tar')")
  rm -f fetch/* changed.tar
done

# median SECONDS...: the middle value (the lower one of an even count).
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
report() {  # updater times, curl times, bzip2 times (each a word list)
  local u c b
  u=$(median $1) c=$(median $2) b=$(median $3)
  printf '  updater.exe:          %7.3f s   (runs: %s)\n' "$u" "$1"
  printf '  curl + bzip2 -d:      %7.3f s   (curl %.3f, bzip2 -d %.3f)\n' \
    "$(awk -v a="$c" -v b="$b" 'BEGIN { print a + b }')" "$c" "$b"
  awk -v u="$u" -v a="$c" -v b="$b" 'BEGIN { printf "  ratio updater / baseline: %.2f\n", u / (a + b) }'
}
bytes() { local sum=0; for a in "$@"; do sum=$((sum + $(stat -c %s "$www/vantric/files/${a##*/}"))); done; echo $sum; }
printf 'medians of %d runs\n' "$runs"
printf 'fresh install: %d archives, %d bytes\n' "${#r1_archives[@]}" "$(bytes "${r1_archives[@]}")"
report "${t_install[*]}" "${t_install_curl[*]}" "${t_install_bzip2[*]}"
printf 'update 1 -> 2: %d of %d files changed, %d patch archive(s), %d bytes\n' "${#changed[@]}" \
  "$(find tree2 -type f | wc -l)" "${#r2_patches[@]}" "$(bytes "${r2_patches[@]}")"
report "${t_update[*]}" "${t_update_curl[*]}" "${t_update_bzip2[*]}"
