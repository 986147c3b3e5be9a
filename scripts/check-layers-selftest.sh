#!/usr/bin/env bash
# check-layers-selftest.sh: runs check-layers.sh on a small made-up source tree in a temporary
# folder and checks that it reports exactly the includes that break the layer table, with file
# and line, and that it passes a tree without them.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/updater-check-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

put() {  # put FILE INCLUDED... : a file that includes each given path, one per line
  local file=$work/src/$1
  shift
  mkdir -p "$(dirname "$file")"
  : >"$file"
  for included in "$@"; do echo "#include \"$included\"" >>"$file"; done
}
for folder in core platform formats log console net ui update release watchdog app testing; do
  mkdir -p "$work/src/$folder"
done
put core/a.h "core/b.h" "platform/files.h"
put platform/files.cpp "core/string.h" "platform/files.h"
put platform/entry_posix.cpp "app/startup.h" "testing/temp_folder.h"
put log/log.cpp "platform/files.h" "testing/temp_folder.h"
put log/log_test.cpp "log/log.h" "testing/temp_folder.h"
put net/connection.cpp "log/log.h" "ui/texts.h"
put ui/texts.cpp "net/connection.h" "formats/rsa.h" "build_settings.h"
put update/unpack.cpp "ui/texts.h" "release/release_build.h"
put release/release_build.cpp "update/unpack.h" "app/update_run.h"
put watchdog/server.cpp "console/console_command.h"
put app/startup.cpp "release/release_build.h" "watchdog/server.h" "testing/temp_folder.h"
put testing/fixture.h "net/connection.h" "app/run_options.h"
printf '// a comment\n  #  include "net/connection.h"\n' >"$work/src/formats/hash.cpp"

output=$("$here/check-layers.sh" "$work/src" 2>/dev/null)
code=$?
expected="src/core/a.h:2: core may not include platform/files.h
src/formats/hash.cpp:2: formats may not include net/connection.h
src/log/log.cpp:2: log may not include testing/temp_folder.h
src/net/connection.cpp:2: net may not include ui/texts.h
src/release/release_build.cpp:2: release may not include app/update_run.h
src/testing/fixture.h:2: testing may not include app/run_options.h
src/update/unpack.cpp:2: update may not include release/release_build.h"
[ "$code" = 1 ] || fail "check-layers exited with $code on a tree with violations"
[ "$(printf '%s\n' "$output" | sort)" = "$expected" ] ||
  fail "check-layers reported:"$'\n'"$output"$'\n'"expected:"$'\n'"$expected"

for f in core/a.h formats/hash.cpp log/log.cpp net/connection.cpp release/release_build.cpp \
  testing/fixture.h update/unpack.cpp; do
  sed -i '2d' "$work/src/$f"
done
"$here/check-layers.sh" "$work/src" >/dev/null || fail "check-layers fails a tree without violations"
echo "check-layers reports exactly the includes against the table"
