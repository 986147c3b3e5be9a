#!/usr/bin/env bash
# check-fault-matrix.sh TEST_BINARY GAME [RUNNER...] PROGRAM: the real updater against a server that
# misbehaves (the test binary's --misbehaving-server, serving the releases that --publish-game
# lays out in the web server's root; run this through scripts/with-test-servers.sh). Each row of
# the table at the end names what misbehaves (the newest version file, a packet or the new
# updater), how, and how the run must end: failed (the engine's message, shown at the end, holds
# the row's text), offline (the retries used up: "offline" in updater.log) or done (the update
# applied: "state 8" in updater.log). In every row the installation afterwards holds each file
# either as it was or as the newest release has it, byte for byte, and where the row says so a
# second run against a server that behaves completes the update and leaves no temporary file.
set -u
tests="$1"
game="$2"
shift 2
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_ROOT:?run through scripts/with-test-servers.sh}"
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-faults-XXXXXX") || exit 1
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${FAULTS_KEEP:-}" ] && echo "kept $work" >&2 && return
  cd / && rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# The misbehaving server, one for all rows; the control file says what it does.
control="$work/control.txt"
: >"$control"
"${runner[@]}" "$tests" --misbehaving-server "$work/port.txt" "$UPDATER_TEST_HTTP_ROOT" \
  "$control" "$work/requests.log" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/port.txt" ] && break; sleep 0.05; done
port=$(tr -d '\r\n' <"$work/port.txt" 2>/dev/null)
[ -n "$port" ] || { echo "the misbehaving server did not start" >&2; exit 1; }

# Every file of a hash list with its content's digest, or "missing".
listed_state() {
  local folder=$1 list=$2 want file have
  while read -r want file; do
    have=missing
    [ -e "$folder/$file" ] && have=$(sha256sum "$folder/$file" | cut -d' ' -f1)
    printf '%s %s %s\n' "$file" "$want" "$have"
  done < <(tr -d '\r' <"$list")
}

# Each file of the newest release is either as it was before the run or as the release has it.
old_or_new() {
  local name=$1 folder=$2 before=$3 list=$4 file want have
  while read -r file want have; do
    local old
    old=$(awk -v f="$file" '$1 == f { print $3 }' "$before")
    [ "$have" = "$want" ] || [ "$have" = "$old" ] ||
      fail "$name: $file is neither its old nor its new content"
  done < <(listed_state "$folder" "$list")
}

leftovers() { find "$1" \( -name '*.partial' -o -name '.unpacking' \) -print 2>/dev/null; }

# run NAME FOLDER: one window-mode run (no window here: it ends by itself).
run() {
  local name=$1 folder=$2
  (cd "$folder" && timeout 600 "${runner[@]}" "$program" >"$work/$name.out" 2>"$work/$name.err")
}

# outcome_is NAME FOLDER OUTCOME MESSAGE: how the last run in FOLDER ended.
outcome_is() {
  local name=$1 folder=$2 outcome=$3 message=$4 log
  log=$(tr -d '\r' <"$folder/updater.log" 2>/dev/null)
  # Each run starts its log with "init"; only the last run counts.
  log=${log##*init}
  local ended=failed
  [[ "$log" == *" offline"* ]] && ended=offline
  [[ "$log" == *" state 8"* ]] && ended=done
  [ "$ended" = "$outcome" ] || fail "$name: ended $ended, expected $outcome; stderr: $(cat "$work/$name.err")"
  if [ "$outcome" = failed ] && ! grep -qaF -- "$message" "$work/$name.err"; then
    fail "$name: the message lacks '$message': $(cat "$work/$name.err")"
  fi
}

# One game per target, published once; each row works on a fresh copy of its installation.
#   version: the installation holds the newest release; packet: one release behind, whose patch
#   is due; updater: the releases name another updater than PROGRAM.
publish() {
  local target=$1 installed=2 updater=("$program")
  case "$target" in
    version) installed=3 ;;
    updater) updater=() ;;
  esac
  local name="fm-$target" folder="$work/fm-$target/installation"
  UPDATER_TEST_HTTP_PORT=$port "${runner[@]}" "$tests" --publish-game "$work/$name" "$name" \
    "$installed" "${updater[@]}" >"$work/$name.publish" 2>&1 ||
    { echo "publishing failed: $(cat "$work/$name.publish")" >&2; exit 1; }
  # The test game (ending with 0) is what a run starts at its end, as a game would be.
  cp "$game" "$folder/" || exit 1
  local options="-server 127.0.0.1:$port -game $name -edition retail -endowment full -language en"
  options+=" -execute $(basename "$game")"
  (cd "$work" && "${runner[@]}" "$tests" --startup-fixtures "$name/installation" "$options" \
    >/dev/null) || { echo "no configuration file for $name" >&2; exit 1; }
}
for target in version packet updater; do publish "$target"; done

# row NAME TARGET KIND OUTCOME MESSAGE [RERUN]
#   TARGET  version: the newest version file; packet: the archives; updater: the new updater
#   OUTCOME failed, offline or done (see above)
#   MESSAGE a text the failed run's message must hold
#   RERUN   "rerun": a second run against a well-behaved server completes the update
row() {
  local name=$1 target=$2 kind=$3 outcome=$4 message=$5 rerun=${6:-} pattern
  case "$target" in
    version) pattern=versions/version.retail.full.txt.bin ;;
    packet) pattern=files/ ;;
    updater) pattern=updater/updater.exe ;;
  esac
  local folder="$work/$name" list before="$work/$name.before"
  cp -a "$work/fm-$target/installation" "$folder" || exit 1
  list=$(ls "$work/fm-$target/publisher"/hashes.*.txt | sort | tail -n 1)
  listed_state "$folder" "$list" >"$before"
  printf '/fm-%s/%s %s\n' "$target" "$pattern" "$kind" >"$control"
  run "$name" "$folder"
  : >"$control"
  outcome_is "$name" "$folder" "$outcome" "$message"
  old_or_new "$name" "$folder" "$before" "$list"
  if [ "$rerun" = rerun ]; then
    run "$name.again" "$folder"
    outcome_is "$name.again" "$folder" done ""
    while read -r file want have; do
      [ "$want" = "$have" ] || fail "$name: after the second run $file is not the newest release's"
    done < <(listed_state "$folder" "$list")
    [ -z "$(leftovers "$folder")" ] || fail "$name: left behind: $(leftovers "$folder")"
  fi
}

# Answers that end the download at once: an error status (no redirect is followed) or an HTML
# page instead of the file.
for target in version packet updater; do
  rerun=
  [ "$target" = packet ] && rerun=rerun
  row "$target-404" "$target" 404 failed "HTTP 404" $rerun
  row "$target-500" "$target" 500 failed "HTTP 500" $rerun
  row "$target-302" "$target" 302 failed "HTTP 302" $rerun
  row "$target-html" "$target" html failed "No data were received." $rerun
  # No answer at all: retried until the engine gives up and counts the client off line.
  row "$target-garbage" "$target" garbage offline "" $rerun
done

# Bodies that break off: what arrived is judged as it stands and refused.
row version-short version short failed "Bad VersionFile! (end of file)"
row packet-short packet short failed "Decompression Error -7" rerun
row updater-short updater short failed "The downloaded updater is not the one the version file names"
# A reset before the bytes were read: no answer, retried until the client counts as off line.
for target in version packet updater; do
  rerun=
  [ "$target" = packet ] && rerun=rerun
  row "$target-reset" "$target" reset offline "" $rerun
done
# Without end: the download stops at the most this file may be (a version file 4 MiB, a packet
# its announced size and a little more, an updater 64 MiB); a header without end stops at its
# own limit first where that is lower, which counts as no answer.
row version-endless version endless failed "more than 4194304 bytes"
row packet-endless packet endless failed "more than 65638 bytes" rerun
row updater-endless updater endless failed "more than 67108864 bytes"
row version-endless-header version endless-header failed "more than 4194304 bytes"
row packet-endless-header packet endless-header failed "more than 65638 bytes" rerun
row updater-endless-header updater endless-header offline ""
# Slow but alive: a server that sends its first bytes one a second is waited for.
row version-drip version drip done ""
row packet-drip packet drip done ""

[ "$failures" = 0 ] && echo "fault matrix: all rows passed"
[ "$failures" = 0 ]
