#!/usr/bin/env bash
# publish_tool_test.sh TOOL SOURCE_DIR UPDATER: drives vantric-publish through every subcommand;
# the updater reads the configuration file the tool writes.
set -u
tool=$1
source_dir=$2
updater=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Usage and refusals: non-zero exit and one line on standard error.
"$tool" >/dev/null 2>&1 && fail "no arguments accepted"
"$tool" frobnicate >/dev/null 2>&1 && fail "unknown command accepted"
"$tool" protect "$work/none.key" "$work/none" "$work/out" 2>"$work/err" && fail "missing key accepted"
[ "$(wc -l <"$work/err")" = 1 ] || fail "failure message is not one line"

# Key generation: 200 characters of public text, refusing to overwrite.
pub=$("$tool" keygen "$work/k.txt") || fail "keygen"
[ ${#pub} = 200 ] || fail "public text has ${#pub} characters"
[ "$("$tool" public-text "$work/k.txt")" = "$pub" ] || fail "public-text differs"
# A number with a stray character is refused, not read up to it.
sed 's/^e .*/e 11z/' "$work/k.txt" >"$work/bad.txt"
"$tool" public-text "$work/bad.txt" 2>"$work/err" && fail "public-text read a bad number"
grep -q "bad number" "$work/err" || fail "bad number message"
"$tool" keygen "$work/k.txt" >/dev/null 2>&1 && fail "keygen overwrote a key"
[ "$(stat -c %a "$work/k.txt")" = 600 ] || fail "private key readable by others"

# Protect, then open with the public text and with the built-in development key.
printf 'MagicVersionFile\r\n%0300d\r\n' 7 >"$work/plain.txt"
"$tool" protect "$work/k.txt" "$work/plain.txt" "$work/plain.bin" || fail "protect"
[ "$(stat -c %s "$work/plain.bin")" = 384 ] || fail "protected size"
"$tool" unprotect "$work/plain.bin" "$work/back.txt" "$pub" || fail "unprotect"
cmp -s "$work/plain.txt" "$work/back.txt" || fail "round trip differs"
"$tool" unprotect "$work/plain.bin" "$work/other.txt" >/dev/null 2>&1 &&
  cmp -s "$work/plain.txt" "$work/other.txt" && fail "a foreign key opened the file"
"$tool" protect "$source_dir/tests/fixtures/development-private-key.txt" "$work/plain.txt" "$work/dev.bin" ||
  fail "protect with the development key"
"$tool" unprotect "$work/dev.bin" "$work/dev.txt" || fail "unprotect with the built-in key"
cmp -s "$work/plain.txt" "$work/dev.txt" || fail "built-in key round trip differs"

# Pack, list, unpack.
mkdir -p "$work/src/data/maps" "$work/out"
printf abc >"$work/src/a.txt"
head -c 100000 /dev/urandom >"$work/src/data/maps/one.map"
"$tool" pack "$work/r7_patch.oxa" "$work/src" || fail "pack"
"$tool" list "$work/r7_patch.oxa" >"$work/list" || fail "list"
grep -q ' 3 a.txt$' "$work/list" && grep -q ' 100000 data/maps/one.map$' "$work/list" || fail "list output"
"$tool" list "$work/r7_patch.oxa" other.oxa 2>"$work/err" && fail "wrong key accepted"
grep -q "Bad Magic Bytes" "$work/err" || fail "wrong key message"
"$tool" unpack "$work/r7_patch.oxa" "$work/out" || fail "unpack"
diff -r "$work/src" "$work/out" || fail "unpacked files differ"

# An archive whose entry climbs out of the target folder, or names a Windows device, is refused
# before anything is written. hostile ARCHIVE NAME...: "ok.txt" and the names, keyed by the file name.
hostile() {
python3 - "$@" <<'PY'
import bz2, struct, sys
def seed(key):
    h = 5381
    for b in key.lower().replace(b"\\", b"/"):
        h = (h * 33 + (b - 256 if b > 127 else b)) & 0xFFFFFFFF
    return h
def scramble(key, data):
    s, x = seed(key), []
    for _ in range(5):
        s = (s * 29943829 - 1) & 0xFFFFFFFF
        x.append(s)
    def nxt():
        t = 5115 * x[0] + 1776 * x[1] + 1492 * x[2] + 2111111111 * x[3] + x[4]
        x[3], x[2], x[1], x[0], x[4] = x[2], x[1], x[0], t & 0xFFFFFFFF, t >> 32
        return x[0]
    for _ in range(19):
        nxt()
    out = bytearray(data)
    for i in range(0, len(out), 4):
        w = nxt()
        for j in range(min(4, len(out) - i)):
            out[i + j] ^= (w >> (8 * j)) & 0xFF
    return bytes(out)
names = [b"ok.txt"] + [n.encode() for n in sys.argv[2:]]
header = 5 + sum(5 + len(n) for n in names)
body = b"".join(struct.pack("<I", header + i) + n + b"\0" for i, n in enumerate(names))
body += struct.pack("<I", 0) + b"\0" + b"x" * len(names)
path = sys.argv[1]
key = path.rsplit("/", 1)[-1].encode()
open(path, "wb").write(scramble(key, struct.pack("<I", len(body)) + bz2.compress(body, 9)))
PY
}
hostile "$work/evil.oxa" ../evil.txt || fail "cannot build the hostile archive"
"$tool" list "$work/evil.oxa" | grep -q ' 1 ../evil.txt$' || fail "hostile archive not readable"
mkdir "$work/target"
"$tool" unpack "$work/evil.oxa" "$work/target" 2>"$work/err" && fail "climbing name accepted"
grep -q "outside the target folder" "$work/err" || fail "climbing name message"
[ ! -e "$work/evil.txt" ] || fail "file written outside the target"
[ -z "$(ls -A "$work/target")" ] || fail "files written from a refused archive"
hostile "$work/device.oxa" data/Aux.txt || fail "cannot build the device archive"
"$tool" unpack "$work/device.oxa" "$work/target" 2>"$work/err" && fail "device name accepted"
grep -q "naming a device: data/Aux.txt" "$work/err" || fail "device name message"
[ -z "$(ls -A "$work/target")" ] || fail "files written from a refused device archive"

# Hashes: the installed form of a.txt is scrambled, of a program is not.
cp "$work/src/a.txt" "$work/game.exe"
[ "$("$tool" installed-hash "$work/game.exe" game.exe)" = \
  ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ] || fail "program hash"
[ "$("$tool" installed-hash "$work/src/a.txt" a.txt)" != \
  ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad ] || fail "installed form not scrambled"
[ "$("$tool" version-hash "$work/src/a.txt")" = febc3f44ab2d0bf66c47a1bab5e3acd9 ] || fail "version hash"
"$tool" version-hash "$work/none" 2>/dev/null && fail "version hash of a missing file"
# Configuration files: scrambled with the path the updater is given, read back by the updater.
mkdir "$work/install"
printf 'abc' >"$work/install/a.txt"
printf -- '-language de\r\n-edition e -endowment f\r\n-game g\n-hash a.txt\r\n' >"$work/options.txt"
"$tool" write-config "$work/options.txt" "$work/install/config.bin" || fail "write-config"
grep -q language "$work/install/config.bin" && fail "configuration stored in the clear"
"$tool" print-config "$work/install/config.bin" | cmp -s - "$work/options.txt" || fail "print-config"
"$tool" write-config "$work/options.txt" "$work/install/other.cfg" sub/../other.cfg || fail "key"
"$tool" print-config "$work/install/other.cfg" | cmp -s - "$work/options.txt" &&
  fail "the key path made no difference"
out=$("$updater" -wdir "$work/install")
[ $? = 4 ] || fail "updater with the written configuration did not end in hash mode"
[ "$out" = "a.txt ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ] ||
  fail "updater did not read the written configuration: $out"
"$tool" write-config "$work/none.txt" "$work/x.bin" 2>/dev/null && fail "missing plain text accepted"
echo "publish tool: all checks passed"
