#!/usr/bin/env bash
# check-window-wine.sh TEST_BINARY GAME PROBE RUNNER... PROGRAM: the real updater.exe's progress
# window under Wine, read from outside by the window probe while the packets come slowly (run it
# through scripts/with-test-servers.sh --wine, which offers the slow server). Per row the test
# binary (--publish-game) publishes a game whose packets live on the slow server, and the test game
# goes into an empty installation: the run fetches the newest release's installation archives
# (about 1.1 MB, some 12 s at the 96 KB/s that the servers' script gives the slow server). The bar
# moves once per 131 070 received bytes, so only a download of several such steps shows it grow;
# a release's patches here are far smaller. The updater starts in window mode with -language:
#   de     title, class, German texts, the bar's fill growing between two looks, a picture of the
#          window mid-update (test-output/window-mid-update.png in the build tree); then the
#          window closes itself: code 2, the installation equals the newest release
#   en     the texts at creation match the string table; the run ends as above
#   fr rm  the texts, then the button ("skip"): the download is abandoned, the run ends soon with
#          2, no file is cut short but not all are there, and the game is started all the same
set -u
tests="$1"
game="$2"
probe="$3"
shift 3
program="${!#}"
runner=("${@:1:$#-1}")
: "${UPDATER_TEST_HTTP_PORT:?run through scripts/with-test-servers.sh --wine}"
: "${UPDATER_TEST_SLOW_PORT:?run through scripts/with-test-servers.sh --wine}"
build=$(cd "$(dirname "$program")" && pwd)
output="$build/test-output"
mkdir -p "$output" || exit 1
# shellcheck source=scripts/check-common.sh
. "$(dirname "$0")/check-common.sh" window
updater_pid=
stop_helpers() { [ -n "$updater_pid" ] && kill "$updater_pid" 2>/dev/null; }

# The string table's rows for the status at creation, the packets line and the button.
declare -A checking=([de]="Überprüfe Version" [en]="Checking Version"
                     [fr]="Comparaison de versions" [rm]="Cumparegliar versiun")
declare -A packets=([de]="Pakete" [en]="Packets" [fr]="Paquets" [rm]="Pachets")
declare -A skip=([de]="Überspringen" [en]="Skip" [fr]="Interrompre" [rm]="Interrumper")

utf16() { iconv -f UTF-16LE -t UTF-8 "$1" 2>/dev/null | tr -d '\r'; }
field() { tr -d '\r' <"$2" | sed -n "s/^$1: //p"; }

# look NAME FILE [PROBE OPTIONS...]: one look at the window into FILE; fails the row when the
# probe finds no window.
look() {
  local name=$1 file=$2
  shift 2
  "${runner[@]}" "$probe" --wait 30 "$@" >"$file" 2>&1 || {
    fail "$name: the probe failed: $(cat "$file")"
    return 1
  }
}

# How far the installation is: "all" every file of the newest release's hash list as listed,
# "part" some of them and the others missing, "none" none there, "broken" a file that is there but
# not the newest release's (cut short or mixed).
installed_as() {
  local folder=$1 list=$2 want have file newest=0 missing=0 broken=0
  while read -r want file; do
    have=0
    [ -e "$folder/$file" ] && have=$(sha256sum "$folder/$file" | cut -d' ' -f1)
    if [ "$have" = "$want" ]; then
      newest=$((newest + 1))
    elif [ "$have" = 0 ]; then
      missing=$((missing + 1))
    else
      broken=$((broken + 1))
    fi
  done < <(tr -d '\r' <"$list")
  if [ "$broken" -gt 0 ]; then echo broken
  elif [ "$missing" = 0 ] && [ "$newest" -gt 0 ]; then echo all
  elif [ "$newest" = 0 ]; then echo none
  else echo part
  fi
}

# row LANGUAGE MODE: MODE "grow" (looks until the bar has grown, a picture, the run to its end),
# "finish" (one look, the run to its end) or "skip" (one look, then the button once the packets
# are on their way).
row() {
  local lang=$1 mode=$2 name="window-$1"
  local folder="$work/$name/installation" seen="$work/$name.look"
  if ! UPDATER_TEST_HTTP_PORT=$UPDATER_TEST_SLOW_PORT "${runner[@]}" "$tests" --publish-game \
      "$work/$name" "$name" 0 "$program" >"$work/$name.publish" 2>&1; then
    fail "$name: publishing failed: $(cat "$work/$name.publish")"
    return
  fi
  cp "$game" "$folder/" || exit 1
  local game_name options
  game_name=$(basename "$game")
  # The version files come from the fast server, the packets (named in them) from the slow one.
  options="-server 127.0.0.1:$UPDATER_TEST_HTTP_PORT -game $name -edition retail -endowment full"
  options+=" -language $lang -execute $game_name"
  (cd "$work" && "${runner[@]}" "$tests" --startup-fixtures "$name/installation" "$options" \
    >/dev/null) || { fail "$name: no configuration file"; return; }
  (cd "$folder" && exec timeout 300 "${runner[@]}" "$program" -gameexit 0 \
    >"$work/$name.out" 2>"$work/$name.err") &
  updater_pid=$!
  local started=$SECONDS

  look "$name" "$seen" || { wait "$updater_pid"; updater_pid=; return; }
  local status button
  status=$(field status "$seen")
  button=$(field button "$seen")
  [ "$(field title "$seen")" = "Orvelane Vantric Updater" ] || fail "$name: title in $(cat "$seen")"
  [ "$(field class "$seen")" = "OrvelaneVantricUpdaterClass" ] || fail "$name: class in $(cat "$seen")"
  [[ "$status" == "${checking[$lang]}"* || "$status" == "${packets[$lang]} "* ]] ||
    fail "$name: status $(printf '%q' "$status")"
  [ "$button" = "${skip[$lang]}" ] || fail "$name: button $(printf '%q' "$button")"

  if [ "$mode" = grow ]; then
    # Looks while the archive comes in, each with a picture, until the bar has grown after first
    # showing something; the last picture is the mid-update one.
    local fill fill1=0 fill2=0 picture
    picture="$(printf 'Z:%s' "${output//\//\\}")\\window-mid-update.png"
    rm -f "$output/window-mid-update.png"
    while [ $((SECONDS - started)) -lt 120 ]; do
      look "$name" "$seen" --png "$picture" || break
      fill=$(field bar "$seen" | cut -d/ -f1)
      [[ "$fill" =~ ^[0-9]+$ ]] || break
      if [ "$fill1" = 0 ]; then
        fill1=$fill
      elif [ "$fill" -gt "$fill1" ]; then
        fill2=$fill
        break
      fi
      sleep 0.3
    done
    status=$(field status "$seen")
    [ "$fill1" -gt 0 ] && [ "$fill2" -gt "$fill1" ] ||
      fail "$name: the bar did not grow: $fill1 then $fill2"
    [[ "$status" == "${packets[$lang]} "* ]] ||
      fail "$name: mid-update status $(printf '%q' "$status")"
    # A picture of a window, not an empty rectangle: more than one colour.
    python3 - "$output/window-mid-update.png" <<'PY' || fail "$name: the picture is blank or missing"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
pos, chunks, width = 8, b"", 0
while pos < len(data):
    size, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    elif kind == b"IDAT":
        chunks += body
    pos += 12 + size
raw = zlib.decompress(chunks)
channels = {2: 3, 6: 4}[colour]
stride = 1 + width * channels
colours = {raw[r * stride + 1 + x * channels:r * stride + 1 + (x + 1) * channels]
           for r in range(height) for x in range(width)}
sys.exit(0 if len(colours) > 1 else 1)
PY
  fi

  if [ "$mode" = skip ]; then
    # The button once the packets are on their way.
    local now="$work/$name.now"
    while [ $((SECONDS - started)) -lt 60 ]; do
      look "$name" "$now" || break
      [[ "$(field status "$now")" == "${packets[$lang]} "* ]] && break
      sleep 0.3
    done
    look "$name" "$now" --click
  fi
  local clicked=$SECONDS
  wait "$updater_pid"
  local code=$? took=$((SECONDS - clicked))
  updater_pid=
  [ "$code" = 2 ] || { fail "$name: exit code $code, expected 2"; sed 's/^/  /' "$folder/updater.log" >&2; }

  local as log
  as=$(installed_as "$folder" "$work/$name/publisher/hashes.3.txt")
  if [ "$mode" = skip ]; then
    # A skip costs the game's start and end; the rest of the download would take longer.
    [ "$as" = none ] || [ "$as" = part ] || fail "$name: after the skip the installation is $as"
    [ "$took" -le 8 ] || fail "$name: the run ended $took s after the skip"
  else
    [ "$as" = all ] || fail "$name: the installation is $as, not the newest release"
  fi
  log=$(utf16 "$folder/game.log")
  [[ "$log" == *"versionhash "*"commandline "*"-execute $game_name"* ]] ||
    fail "$name: the game did not run: $(printf '%q' "$log")"
}

row de grow
row en finish
row fr skip
row rm skip

[ "$failures" = 0 ] && echo "window under Wine: all rows passed"
[ "$failures" = 0 ]
