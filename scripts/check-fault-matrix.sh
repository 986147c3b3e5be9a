#!/usr/bin/env bash
# check-fault-matrix.sh TEST_BINARY GAME PROBE [RUNNER...] PROGRAM: the real updater against a
# server that misbehaves (the test binary's --misbehaving-server, serving the releases that
# --publish-game lays out in the web server's root; run this through
# scripts/with-test-servers.sh), a proxy that
# is down or answers with an error page, a disk that fills up, a process killed midway and a game
# that abuses its pipe. Each row of the table at the end names what misbehaves, how, and how the
# run must end: failed (the engine's message, shown at the end, holds the row's text), offline
# (the retries used up: "offline" in updater.log) or done (the update applied: "state 8" in
# updater.log). In every row the installation afterwards holds each file either as it was or as
# the newest release has it, byte for byte, the run's peak memory stays below a bound, and where
# the row says so a second run against a server that behaves completes the update and leaves no
# temporary file. Under Wine (RUNNER given) the engine's last message waits in a message box:
# PROBE (the window probe; "-" natively) answers it and reports its text.
set -u
tests="$1"
game="$2"
probe="$3"
shift 3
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
# The lanes: each has its published game, its server and its runtime folder, and runs its rows
# one after another.
lanes=(version packet updater disk)
for lane in "${lanes[@]}"; do
  start_server "$lane"
  mkdir -m 700 "$work/runtime.$lane" || exit 1
done
export XDG_RUNTIME_DIR="$work/runtime.version"
# A proxy that answers every request with an error page.
start_server proxy
echo "/ 502" >"$work/control.proxy"

# The most a run may hold at its peak (kB): far above a good run (the sanitizers' own memory
# included), far below what an endless answer or a flooding game would take if it were kept.
memory_limit_kb=${FAULTS_MEMORY_LIMIT_KB:-400000}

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

# run NAME FOLDER [ARGUMENT...]: one window-mode run (natively without a window), with
# the row's run_env (variables) and run_fsize (a file-size limit in KiB, as a full disk). Its
# peak memory goes to NAME.rss.
run_env=()
run_fsize=
run() {
  local name=$1 folder=$2
  shift 2
  # Each lane's runs have a runtime folder of their own: their single-instance locks differ.
  (cd "$folder" || exit 1
   export XDG_RUNTIME_DIR="$work/runtime.$(lane_of "${name%%-*}")"
   if [ -n "$run_fsize" ]; then
     # A write past the limit then fails with EFBIG, as on a full disk, instead of a signal.
     trap '' XFSZ
     ulimit -f "$run_fsize"
   fi
   exec env ${run_env[@]+"${run_env[@]}"} /usr/bin/time -f %M -o "$work/$name.rss" timeout 600 \
     "${runner[@]}" "$program" "$@" >"$work/$name.out" 2>"$work/$name.err") &
  local updater=$! boxes=
  if [ "$wine" = 1 ]; then
    rm -f "$work/$name.done"
    "${runner[@]}" "$probe" --dismiss-until "$work/$name.done" >"$work/$name.boxes" 2>&1 &
    boxes=$!
  fi
  wait "$updater"
  if [ -n "$boxes" ]; then
    touch "$work/$name.done"
    wait "$boxes"
    cat "$work/$name.boxes" >>"$work/$name.err"
  fi
  local peak
  peak=$(tail -n 1 "$work/$name.rss" 2>/dev/null)
  [[ "$peak" =~ ^[0-9]+$ ]] || { fail "$name: no peak memory: $(cat "$work/$name.rss")"; return; }
  [ "$peak" -le "$memory_limit_kb" ] || fail "$name: peak memory $peak kB above $memory_limit_kb kB"
  echo "$name $peak" >>"$work/peaks"
}

# The lane a row's target runs in: game rows need the up-to-date installation, proxy and kill
# rows an update to run (the fresh installation's lane is the shortest).
lane_of() {
  case "$1" in
    game) echo version ;;
    proxy | kill) echo disk ;;
    *) echo "$1" ;;
  esac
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

# One game per lane, published once; each row works on a fresh copy of its installation.
#   version: the installation holds the newest release; packet: one release behind, whose patch
#   is due; updater: the releases name another updater than PROGRAM; disk: nothing installed yet
#   (the install archives are due, among them a file of 1.1 MB).
publish() {
  local target=$1 installed=2 updater=("$program")
  case "$target" in
    version) installed=3 ;;
    updater) updater=() ;;
    disk) installed=0 ;;
  esac
  local name="fm-$target" folder="$work/fm-$target/installation" port
  port=$(port_of "$target")
  UPDATER_TEST_HTTP_PORT=$port "${runner[@]}" "$tests" --publish-game "$work/$name" "$name" \
    "$installed" "${updater[@]}" >"$work/$name.publish" 2>&1 ||
    { echo "publishing failed: $(cat "$work/$name.publish")" >&2; echo x >>"$work/failures"
      return; }
  UPDATER_TEST_HTTP_PORT=$port "${runner[@]}" "$tests" --fault-files "$work/$name" "$name" \
    >>"$work/$name.publish" 2>&1 ||
    { echo "no fault files: $(cat "$work/$name.publish")" >&2; echo x >>"$work/failures"; return; }
  # The test game (ending with 0) is what a run starts at its end, as a game would be.
  cp "$game" "$folder/" || { echo x >>"$work/failures"; return; }
  local options="-server 127.0.0.1:$port -game $name -edition retail -endowment full -language en"
  options+=" -execute $(basename "$game")"
  (cd "$work" && "${runner[@]}" "$tests" --startup-fixtures "$name/installation" "$options" \
    >/dev/null) || { echo "no configuration file for $name" >&2; echo x >>"$work/failures"; }
}
# Published side by side; a lane that could not be published ends the check.
publishing=()
for lane in "${lanes[@]}"; do
  publish "$lane" &
  publishing+=($!)
done
wait "${publishing[@]}"
[ -f "$work/failures" ] && exit 1

# row NAME TARGET KIND OUTCOME MESSAGE [RERUN]
#   TARGET  what misbehaves. version: the newest version file; packet: the archives; updater: the
#           new updater; disk: the fresh installation's archives (KIND may also be full-disk);
#           proxy: the proxy (KIND proxy-down or proxy-error); game: the game started at the end
#           (KIND flood, badutf8 or noread: the test game's -game option); kill: the process,
#           killed at ten random points of a fresh installation's update, each followed by a rerun
#   KIND    the server's answer for TARGET (see testing/misbehaving_server.h; KIND@N: for the
#           first N requests only; swap=FILE: the lane's FILE instead)
#   OUTCOME failed, offline or done (see above), or alternatives such as "failed|offline"
#   MESSAGE a text the failed run's message must hold
#   RERUN   "rerun": a second run against a well-behaved server completes the update
row() {
  local name=$1 target=$2 kind=$3 outcome=$4 message=$5 rerun=${6:-} pattern= arguments=()
  local lane
  lane=$(lane_of "$target")
  run_env=()
  run_fsize=
  case "$target" in
    version) pattern=versions/version.retail.full.txt.bin ;;
    packet | disk) pattern=files/ ;;
    updater) pattern=updater/updater.exe ;;
  esac
  case "$kind" in
    proxy-down) use_proxy 127.0.0.1:1 ;;  # nothing listens on port 1
    proxy-error) use_proxy "127.0.0.1:$(port_of proxy)" ;;
    full-disk) run_fsize=512 ;;  # KiB: below the 1.1 MB file
    kill) kill_rounds "$name" "$lane"; return ;;
  esac
  [ "$target" = game ] && arguments=("-game$kind")
  local folder="$work/$name" list before="$work/$name.before"
  fresh_copy "$lane" "$folder" "$before"
  list=$(newest_list "$lane")
  if [ -n "$pattern" ]; then
    local answer=${kind%@*} count=
    [ "$answer" != "$kind" ] && count=${kind##*@}
    [[ "$answer" == swap=* ]] && answer="swap=/fm-$lane/${answer#swap=}"
    printf '/fm-%s/%s %s %s\n' "$lane" "$pattern" "$answer" "$count" >"$work/control.$lane"
  fi
  run "$name" "$folder" ${arguments[@]+"${arguments[@]}"}
  : >"$work/control.$lane"
  run_env=()
  run_fsize=
  [ "$target" = proxy ] && use_proxy ""
  outcome_is "$name" "$folder" "$outcome" "$message"
  old_or_new "$name" "$folder" "$before" "$list"
  [ -e "$work/escaped.txt" ] && fail "$name: a file was written outside the installation"
  [ "$target" = game ] && game_answered "$name" "$folder"
  [ "$rerun" = rerun ] && completes "$name" "$folder" "$list"
}

# use_proxy ADDRESS: the proxy the next run finds in the system's settings (none for ""): the
# environment's http_proxy natively, the Internet settings in the registry under Wine.
use_proxy() {
  if [ "$wine" = 0 ]; then
    run_env=()
    [ -n "$1" ] && run_env=("http_proxy=http://$1")
    return 0
  fi
  local key='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings' enable=0
  [ -n "$1" ] && enable=1
  "${runner[@]}" reg add "$key" /v ProxyEnable /t REG_DWORD /d "$enable" /f >/dev/null 2>&1 &&
    "${runner[@]}" reg add "$key" /v ProxyServer /d "${1:-none}" /f >/dev/null 2>&1 ||
    fail "cannot set the proxy $1"
}

fresh_copy() {  # LANE FOLDER BEFORE: a copy of the lane's installation, its state in BEFORE
  rm -rf "$2"
  cp -a "$work/fm-$1/installation" "$2" || exit 1
  listed_state "$2" "$(newest_list "$1")" >"$3"
}
newest_list() { ls "$work/fm-$1/publisher"/hashes.*.txt | sort | tail -n 1; }

# completes NAME FOLDER LIST: a run against a server that behaves ends with the newest release
# in place and no temporary file left.
completes() {
  local name=$1 folder=$2 list=$3 file want have
  run "$name.again" "$folder"
  outcome_is "$name.again" "$folder" done ""
  while read -r file want have; do
    [ "$want" = "$have" ] || fail "$name: after the second run $file is not the newest release's"
  done < <(listed_state "$folder" "$list")
  [ -z "$(leftovers "$folder")" ] || fail "$name: left behind: $(leftovers "$folder")"
}

# The game got its version hash after abusing the pipe: the server kept serving it.
game_answered() {
  local log
  log=$(iconv -f UTF-16LE -t UTF-8 "$2/game.log" 2>/dev/null | tr -d '\r')
  [[ "$log" =~ versionhash\ [0-9a-f]{32} ]] ||
    fail "$1: the game was not answered: $(printf '%q' "$log")"
}

# kill_rounds NAME LANE: ten updates of a fresh installation, each killed outright at a random
# moment of a good run's duration; every file is then old or new, and a rerun completes.
kill_rounds() {
  local name=$1 lane=$2 list folder="$work/$1" before="$work/$1.before" start took
  list=$(newest_list "$lane")
  fresh_copy "$lane" "$folder" "$before"
  start=$(date +%s%N)
  run "$name-timing" "$folder"
  took=$((($(date +%s%N) - start) / 1000000))
  outcome_is "$name-timing" "$folder" done ""
  local round at pid
  for round in $(seq 10); do
    fresh_copy "$lane" "$folder" "$before"
    at=$((RANDOM * took / 32768))
    (cd "$folder" && XDG_RUNTIME_DIR="$work/runtime.$lane" exec "${runner[@]}" "$program" \
      >"$work/$name.$round.out" 2>&1) &
    pid=$!
    sleep "$(printf '%d.%03d' $((at / 1000)) $((at % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$name round $round: killed after $at of $took ms" >>"$work/kills"
    old_or_new "$name.$round" "$folder" "$before" "$list"
    completes "$name.$round" "$folder" "$list"
  done
}

# The rows: NAME TARGET KIND OUTCOME RERUN WHERE MESSAGE (RERUN "rerun" or "-"; WHERE "both" or
# "posix"; MESSAGE the rest of the line, "-" for none). NAME begins with its target. Under Wine,
# where the rows run one after another and each start costs a second or more, the rows that
# reach the Windows layer in their own way run: a status, no answer, a cut and a reset body, a
# header without end, the refused files, and every proxy, disk, kill and game row (the
# transport's limits and retries are the same code on both targets); natively every row runs.
table() {
  cat <<'ROWS'
# Answers that end the download at once: an error status (no redirect is followed) or an HTML
# page instead of the file.
version-404 version 404 failed - both HTTP 404
version-500 version 500 failed - posix HTTP 500
version-302 version 302 failed - posix HTTP 302
version-html version html failed - posix No data were received.
packet-404 packet 404 failed rerun posix HTTP 404
packet-500 packet 500 failed rerun posix HTTP 500
packet-302 packet 302 failed rerun posix HTTP 302
packet-html packet html failed rerun posix No data were received.
updater-404 updater 404 failed - posix HTTP 404
updater-500 updater 500 failed - posix HTTP 500
updater-302 updater 302 failed - posix HTTP 302
updater-html updater html failed - posix No data were received.
# No answer at all: retried until the engine gives up and counts the client off line.
version-garbage version garbage offline - both -
packet-garbage packet garbage offline rerun posix -
updater-garbage updater garbage offline - posix -
# Bodies that break off: what arrived is judged as it stands and refused.
version-short version short failed - posix Bad VersionFile! (end of file)
packet-short packet short failed rerun both Decompression Error -7
updater-short updater short failed - both The downloaded updater is not the one the version file names
# A reset after half the body: no answer, retried until the client counts as off line; where the
# bytes were taken before the reset was seen (under Wine, whose sockets may report the reset as
# an orderly end), the body is judged as it stands and refused like a short one.
version-reset version reset offline|failed - posix -
packet-reset packet reset offline|failed rerun both -
updater-reset updater reset offline|failed - posix -
# Without end: the download stops at the most this file may be (a version file 4 MiB, a packet
# its announced size and a little more, an updater 64 MiB); a header without end stops at its
# own limit first where that is lower, which counts as no answer; for a version file the two
# limits are close enough that the speed of the run decides which one trips first (so for a
# packet, whose limit lies just above the header's).
version-endless version endless failed - posix more than 4194304 bytes
packet-endless packet endless failed rerun posix more than 65638 bytes
updater-endless updater endless failed - posix more than 67108864 bytes
version-endless-header version endless-header failed|offline - posix more than 4194304 bytes
packet-endless-header packet endless-header failed|offline rerun both more than 65638 bytes
updater-endless-header updater endless-header offline - posix -
# Slow but alive: a server that sends its first bytes one a second is waited for; one that
# says nothing at all after the connection is given up on after its time and asked again. (The
# updater lane's new updater is made up: once it has arrived, starting it fails.)
version-drip version drip done - posix -
packet-drip packet drip done - posix -
updater-drip updater drip failed - posix -
version-silence version silence@1 done - posix -
packet-silence packet silence@1 done - posix -
updater-silence updater silence@1 failed - posix -
# Files that are whole but not what the signed version file promises.
version-otherkey version swap=faults/other-key.bin failed - both Bad VersionFile! (no magic) line 0
packet-mixed packet swap=files/r2_patch.oxa failed rerun posix Bad Magic Bytes
packet-hostile packet swap=faults/hostile.oxa failed rerun both Bad Archive Header
packet-otherfiles packet swap=faults/other-files.oxa failed rerun both its files are not the ones
# The way to the server: a proxy that is down is left after its retries; one that answers
# with an error page instead of the file.
proxy-down proxy proxy-down done - both -
proxy-error proxy proxy-error failed rerun both HTTP 502
# The player's machine: a disk that fills up during a packet, and the process killed midway.
disk-full disk full-disk failed rerun both The file could not be updated.
kill-random kill kill done - both -
# The game abuses its pipe: a line longer than the server keeps, fields that are not UTF-8, and
# requests whose answers it never reads. The update ends well and the game is served.
game-flood game flood done - both -
game-badutf8 game badutf8 done - both -
game-noread game noread done - both -
ROWS
}

# lane LANE: the rows of one lane, one after another.
lane() {
  local lane=$1 name target kind outcome rerun where message
  while read -r name target kind outcome rerun where message; do
    [ "$(lane_of "$target")" = "$lane" ] || continue
    [ "$wine" = 1 ] && [ "$where" != both ] && continue
    [ "$rerun" = - ] && rerun=
    [ "$message" = - ] && message=
    row "$name" "$target" "$kind" "$outcome" "$message" "$rerun"
  done < <(table | grep -v '^#')
}

if [ "$wine" = 1 ]; then
  # One updater at a time under Wine: its single-instance lock is one for the whole prefix.
  for lane in "${lanes[@]}"; do lane "$lane"; done
else
  pids=()
  for lane in "${lanes[@]}"; do
    lane "$lane" &
    pids+=($!)
  done
  wait "${pids[@]}"
fi
[ -f "$work/kills" ] && cat "$work/kills"
[ -f "$work/peaks" ] && echo "peak memory (kB): highest $(sort -k2 -n "$work/peaks" | tail -n 1)"

failures=0
[ -f "$work/failures" ] && failures=$(wc -l <"$work/failures")
[ "$failures" = 0 ] && echo "fault matrix: all rows passed"
[ "$failures" = 0 ]
