#!/usr/bin/env bash
# check-package.sh linux TREE | windows TREE WINE_RUN: packs the build tree with scripts/package.sh
# into a private folder, twice (the archives must come out byte for byte the same), checks the
# .sha256 file, unpacks the archive into an empty folder, checks that it holds exactly the files it
# should, and runs the unpacked programs: updater.exe in hash mode on a small folder, and
# vantric-publish on a version file protected with the development key and opened with the
# built-in one. Windows programs run through WINE_RUN.
set -u
kind=$1
tree=$(cd "$2" && pwd) || exit 1
run=()
[ "$kind" = windows ] && run=("$(cd "$(dirname "$3")" && pwd)/$(basename "$3")")
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-package-XXXXXX") || exit 1
trap 'cd / && rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $kind in
  linux)
    option=--linux-build suffix=linux-x86_64.tar.gz publish=vantric-publish
    expected='DEPLOYMENT.txt libupdater_check.so updater.exe vantric-publish' ;;
  windows)
    option=--windows-build suffix=win64.zip publish=vantric-publish.exe
    expected='DEPLOYMENT.txt updater.exe vantric-publish.exe' ;;
  *) fail "usage: check-package.sh linux TREE | windows TREE WINE_RUN" ;;
esac

# The build trees hold development settings, which the script reports on standard error.
"$top/scripts/package.sh" --out "$work/first" "$option" "$tree" >/dev/null 2>"$work/err" ||
  fail "package.sh: $(cat "$work/err")"
"$top/scripts/package.sh" --out "$work/second" "$option" "$tree" >/dev/null 2>&1 ||
  fail "package.sh, second run"
cd "$work/first" || exit 1
archive=$(ls -- *"-$suffix") || fail "no *-$suffix in $(ls)"
[ "$(ls | wc -l)" = 2 ] && [ -f "$archive.sha256" ] || fail "expected the archive and its sum: $(ls)"
cmp -s "$archive" "../second/$archive" || fail "a second run made a different archive"
sha256sum --quiet -c "$archive.sha256" || fail "the sum does not check"
# Change one byte: the sum must notice.
byte=$(od -An -tx1 -j100 -N1 "$archive" | tr -d ' ')
other=x
[ "$byte" = 78 ] && other=y
cp "$archive" "$work/damaged" &&
  printf '%s' "$other" | dd of="$work/damaged" bs=1 seek=100 conv=notrunc 2>/dev/null
sed "s|  $archive|  $work/damaged|" "$archive.sha256" | sha256sum --quiet -c - >/dev/null 2>&1 &&
  fail "the sum accepts a damaged archive"

mkdir "$work/unpacked" && cd "$work/unpacked" || exit 1
case $kind in
  linux) tar xzf "$work/first/$archive" ;;
  windows) unzip -q "$work/first/$archive" ;;
esac
base=${archive%-"$suffix"}-${suffix%%.*}
[ "$(ls -A)" = "$base" ] || fail "the archive does not hold just the folder $base: $(ls -A)"
[ "$(cd "$base" && ls -A | LC_ALL=C sort | tr '\n' ' ')" = "$expected " ] ||
  fail "unexpected files: $(ls -A "$base")"
pkg=$work/unpacked/$base
grep -q '^## Deploying' "$pkg/DEPLOYMENT.txt" && grep -q '^### The update server' "$pkg/DEPLOYMENT.txt" ||
  fail "DEPLOYMENT.txt lacks the deployment guide"
if [ "$kind" = linux ]; then
  [ -x "$pkg/updater.exe" ] && [ -x "$pkg/vantric-publish" ] || fail "programs are not executable"
  nm -D --defined-only "$pkg/libupdater_check.so" | grep -q ' CheckVersion$' ||
    fail "libupdater_check.so does not export CheckVersion"
else
  grep -q $'\r$' "$pkg/DEPLOYMENT.txt" || fail "the Windows DEPLOYMENT.txt lacks CR LF line ends"
fi

# Hash mode, in a folder of its own (the run writes its logs there).
mkdir -p "$work/run/data" && cd "$work/run" || exit 1
printf abc >data/abc.txt
out=$("${run[@]}" "$pkg/updater.exe" -check 1 -hash data/abc.txt)
code=$?
[ "$code" = 4 ] || fail "hash mode ended with $code"
[ "$out" = "data/abc.txt ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ] ||
  fail "hash mode printed: $out"

# The publisher tool reads the development key's public half as the build holds it, protects with
# the private key file and opens with the built-in public key.
cp "$top/tests/fixtures/development-private-key.txt" dev.key
dev_public=$(sed -n 's/^ *"\(AAAA[A-Za-z0-9+\/=]*\)")$/\1/p' "$top/cmake/BuildSettings.cmake")
[ ${#dev_public} = 200 ] || fail "no development public key in cmake/BuildSettings.cmake"
[ "$("${run[@]}" "$pkg/$publish" public-text dev.key)" = "$dev_public" ] ||
  fail "public-text differs from the development public key"
printf 'MagicVersionFile\r\n%0300d\r\n' 7 >plain.txt
"${run[@]}" "$pkg/$publish" protect dev.key plain.txt plain.bin || fail "protect"
"${run[@]}" "$pkg/$publish" unprotect plain.bin back.txt || fail "unprotect"
cmp -s plain.txt back.txt || fail "protect and unprotect do not round-trip"
if [ "$kind" = windows ]; then
  # Without OpenSSL the Windows tool refuses a key pair in one line that names the Linux tool.
  "${run[@]}" "$pkg/$publish" keygen new.key 2>err && fail "keygen succeeded without OpenSSL"
  grep -q 'Linux' err && [ "$(wc -l <err)" = 1 ] || fail "keygen refusal: $(cat err)"
  [ ! -e new.key ] || fail "keygen wrote a key file"
  # Option texts come back byte for byte: a text-mode standard output would add CRs.
  printf -- '-language de\r\n-game g\n' >options.txt
  "${run[@]}" "$pkg/$publish" write-config options.txt config.bin || fail "write-config"
  "${run[@]}" "$pkg/$publish" print-config config.bin >shown.txt || fail "print-config"
  cmp -s options.txt shown.txt || fail "print-config changed the text"
fi
echo "package ($kind): all checks passed"
