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
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "${FAULTS_KEEP:-}" ] && echo "kept $work" >&2 && return
  cd / && rm -rf "$work"
}
trap cleanup EXIT
wine=0
[ ${#runner[@]} -gt 0 ] && wine=1
fail() { echo "FAIL $*" >&2; echo x >>"$work/failures"; }

# A misbehaving server per target, each told by its control file what to do, so that the three
# targets' rows can run at the same time.
start_server() {
  local target=$1
  : >"$work/control.$target"
  "${runner[@]}" "$tests" --misbehaving-server "$work/port.$target" "$UPDATER_TEST_HTTP_ROOT" \
    "$work/control.$target" "$work/requests.$target.log" >/dev/null 2>&1 &
  servers+=($!)
}
port_of() {
  local port
  for _ in $(seq 200); do [ -s "$work/port.$1" ] && break; sleep 0.05; done
  port=$(tr -d '\r\n' <"$work/port.$1" 2>/dev/null)
  [ -n "$port" ] || { echo "the misbehaving server for $1 did not start" >&2; exit 1; }
  echo "$port"
}
for target in version packet updater; do
  start_server "$target"
  mkdir -m 700 "$work/runtime.$target" || exit 1
done
export XDG_RUNTIME_DIR="$work/runtime.version"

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
  # Each target's runs have a runtime folder of their own: their single-instance locks differ.
  (cd "$folder" && XDG_RUNTIME_DIR="$work/runtime.${name%%-*}" timeout 600 "${runner[@]}" \
    "$program" >"$work/$name.out" 2>"$work/$name.err")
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
  # OUTCOME may name alternatives ("failed|offline") where timing decides which limit trips first.
  [[ "|$outcome|" == *"|$ended|"* ]] ||
    fail "$name: ended $ended, expected $outcome; stderr: $(cat "$work/$name.err")"
  if [ "$ended" = failed ] && ! grep -qaF -- "$message" "$work/$name.err"; then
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
  local name="fm-$target" folder="$work/fm-$target/installation" port
  port=$(port_of "$target")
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
#   OUTCOME failed, offline or done (see above), or alternatives such as "failed|offline"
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
  printf '/fm-%s/%s %s\n' "$target" "$pattern" "$kind" >"$work/control.$target"
  run "$name" "$folder"
  : >"$work/control.$target"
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

# The rows: NAME TARGET KIND OUTCOME RERUN MESSAGE (RERUN "rerun" or "-"; MESSAGE the rest of the
# line, "-" for none). NAME begins with its target.
table() {
  cat <<'ROWS'
# Answers that end the download at once: an error status (no redirect is followed) or an HTML
# page instead of the file.
version-404 version 404 failed - HTTP 404
version-500 version 500 failed - HTTP 500
version-302 version 302 failed - HTTP 302
version-html version html failed - No data were received.
packet-404 packet 404 failed rerun HTTP 404
packet-500 packet 500 failed rerun HTTP 500
packet-302 packet 302 failed rerun HTTP 302
packet-html packet html failed rerun No data were received.
updater-404 updater 404 failed - HTTP 404
updater-500 updater 500 failed - HTTP 500
updater-302 updater 302 failed - HTTP 302
updater-html updater html failed - No data were received.
# No answer at all: retried until the engine gives up and counts the client off line.
version-garbage version garbage offline - -
packet-garbage packet garbage offline rerun -
updater-garbage updater garbage offline - -
# Bodies that break off: what arrived is judged as it stands and refused.
version-short version short failed - Bad VersionFile! (end of file)
packet-short packet short failed rerun Decompression Error -7
updater-short updater short failed - The downloaded updater is not the one the version file names
# A reset before the bytes were read: no answer, retried until the client counts as off line.
version-reset version reset offline - -
packet-reset packet reset offline rerun -
updater-reset updater reset offline - -
# Without end: the download stops at the most this file may be (a version file 4 MiB, a packet
# its announced size and a little more, an updater 64 MiB); a header without end stops at its
# own limit first where that is lower, which counts as no answer; for a version file the two
# limits are close enough that the speed of the run decides which one trips first (so for a
# packet, whose limit lies just above the header's).
version-endless version endless failed - more than 4194304 bytes
packet-endless packet endless failed rerun more than 65638 bytes
updater-endless updater endless failed - more than 67108864 bytes
version-endless-header version endless-header failed|offline - more than 4194304 bytes
packet-endless-header packet endless-header failed|offline rerun more than 65638 bytes
updater-endless-header updater endless-header offline - -
# Slow but alive: a server that sends its first bytes one a second is waited for.
version-drip version drip done - -
packet-drip packet drip done - -
ROWS
}

# lane TARGET: the rows of one target, one after another.
lane() {
  local target=$1 name row_target kind outcome rerun message
  while read -r name row_target kind outcome rerun message; do
    [ "$row_target" = "$target" ] || continue
    [ "$rerun" = - ] && rerun=
    [ "$message" = - ] && message=
    row "$name" "$target" "$kind" "$outcome" "$message" "$rerun"
  done < <(table | grep -v '^#')
}

if [ "$wine" = 1 ]; then
  # One updater at a time under Wine: its single-instance lock is one for the whole prefix.
  for target in version packet updater; do lane "$target"; done
else
  lanes=()
  for target in version packet updater; do
    lane "$target" &
    lanes+=($!)
  done
  wait "${lanes[@]}"
fi

failures=0
[ -f "$work/failures" ] && failures=$(wc -l <"$work/failures")
[ "$failures" = 0 ] && echo "fault matrix: all rows passed"
[ "$failures" = 0 ]
