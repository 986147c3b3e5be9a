#!/usr/bin/env bash
# package.sh [--out DIR] [--linux-build TREE] [--windows-build TREE]: the deployment packages.
#
# Without a build option it first builds what the packages hold, with the deployment values that
# the build trees were configured with (README "Deploying"):
#   Linux:   preset "release"        (optimized)
#   Windows: preset "win64-release"  (mingw-w64 x86-64, optimized, runtime linked statically; the
#            "win64" preset is a Debug build that exists for the tests under Wine)
# and packs both. Given --linux-build and/or --windows-build it builds nothing and packs only the
# trees it is given (the package test passes the tree it runs in).
#
# In DIR (default build/packages), each with a ".sha256" beside it (check with "sha256sum -c"):
#   orvelane-vantric-updater-<version>-linux-x86_64.tar.gz
#       updater.exe, vantric-publish, libupdater_check.so, DEPLOYMENT.txt
#   orvelane-vantric-updater-<version>-win64.zip
#       updater.exe, vantric-publish.exe, DEPLOYMENT.txt (CR LF line ends)
# Every archive holds one folder of its own name. The updater keeps the name updater.exe on Linux
# too: self-renewal and the version files know it by that name. <version> is the CMake project
# version (project() in CMakeLists.txt), read from package-version.txt in each tree, so a package
# is named after what its programs were built from. DEPLOYMENT.txt is the README's "Deploying"
# section followed by "Build settings" and "The update server's layout", which it refers to.
#
# Archives are deterministic: sorted names, modes 755/644, owner 0, every time set to
# SOURCE_DATE_EPOCH (default 2000-01-01 00:00 UTC). Nothing is written into the checkout outside
# build/ unless --out names such a place; an archive is written beside its final name and renamed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

die() { echo "package.sh: $*" >&2; exit 1; }

out=$top/build/packages
linux_tree=
windows_tree=
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --linux-build) linux_tree=${2:?--linux-build needs a build tree}; shift 2 ;;
    --windows-build) windows_tree=${2:?--windows-build needs a build tree}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1 (see --help)" ;;
  esac
done

if [ -z "$linux_tree" ] && [ -z "$windows_tree" ]; then
  cd "$top"
  echo "== building preset release (Linux)"
  cmake --preset release >/dev/null
  cmake --build --preset release --target updater vantric-publish updater_check
  echo "== building preset win64-release (Windows x86-64)"
  cmake --preset win64-release >/dev/null
  cmake --build --preset win64-release --target updater vantric-publish
  linux_tree=$top/build/release
  windows_tree=$top/build/win64-release
fi

for tool in tar gzip sha256sum zip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/bootstrap.sh installs it)"
done

epoch=${SOURCE_DATE_EPOCH:-946684800}
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/vantric-package-XXXXXX")
# A run that fails leaves no half-written archive behind.
trap 'rm -rf "$stage"; rm -f "$out"/.orvelane-vantric-updater-*.tmp' EXIT

# The guide for publishers: README "Deploying", then the two sections it points to. A link to a
# heading of the README becomes a pointer to the part of this text that holds it.
deployment_text() {
  awk '
    /^## / { deploying = ($0 == "## Deploying") }
    /^##+ / { extra = ($0 == "## Build settings" || $0 == "### The update server'"'"'s layout") }
    deploying { print; next }
    extra { held = held $0 "\n" }
    END { if (held != "") printf "\n%s", held }
  ' "$top/README.md" | sed -E 's/\[([^]]+)\]\(#[^)]*\)/"\1" (below)/g'
}
deployment_text >"$stage/DEPLOYMENT.txt"
grep -q '^## Deploying' "$stage/DEPLOYMENT.txt" || die "README.md has no \"## Deploying\" section"

# tree_version TREE: the project version the tree was configured with.
tree_version() {
  [ -f "$1/package-version.txt" ] || die "$1 is not a configured build tree (no package-version.txt)"
  tr -d '\n' <"$1/package-version.txt"
}

# A tree with the development key or server is fine for a trial, never for players.
warn_development_settings() {
  local cache=$1/CMakeCache.txt key host
  key=$(sed -n 's/^UPDATER_PUBLIC_KEY:[A-Z]*=//p' "$cache")
  host=$(sed -n 's/^UPDATER_SERVER_HOST:[A-Z]*=//p' "$cache")
  if grep -qF "\"$key\"" "$top/cmake/BuildSettings.cmake" || [ "$host" = localhost ]; then
    echo "package.sh: warning: $1 is built with development settings (public key or server" \
         "\"$host\"); see README \"Deploying\"" >&2
  fi
}

# stage_file SOURCE FOLDER MODE: copies a built file into a package folder.
stage_file() {
  [ -f "$1" ] || die "$1 is missing; build it first"
  install -m "$3" "$1" "$2/"
}

# finish NAME: moves a written archive over NAME in the output folder and writes its checksum.
finish() {
  mv -f "$out/.$1.tmp" "$out/$1"
  (cd "$out" && sha256sum "$1" >".$1.sha256.tmp" && mv -f ".$1.sha256.tmp" "$1.sha256")
  echo "$out/$1"
}

if [ -n "$linux_tree" ]; then
  [ -d "$linux_tree" ] || die "no build tree $linux_tree"
  linux_tree=$(cd "$linux_tree" && pwd)
  version=$(tree_version "$linux_tree")
  warn_development_settings "$linux_tree"
  base=orvelane-vantric-updater-$version-linux-x86_64
  mkdir "$stage/$base"
  stage_file "$linux_tree/updater.exe" "$stage/$base" 755
  stage_file "$linux_tree/vantric-publish" "$stage/$base" 755
  stage_file "$linux_tree/libupdater_check.so" "$stage/$base" 644
  install -m 644 "$stage/DEPLOYMENT.txt" "$stage/$base/"
  touch -d "@$epoch" "$stage/$base" "$stage/$base"/*
  tar --sort=name --format=gnu --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
      -C "$stage" -cf - "$base" | gzip -n >"$out/.$base.tar.gz.tmp"
  finish "$base.tar.gz"
fi

if [ -n "$windows_tree" ]; then
  [ -d "$windows_tree" ] || die "no build tree $windows_tree"
  windows_tree=$(cd "$windows_tree" && pwd)
  version=$(tree_version "$windows_tree")
  warn_development_settings "$windows_tree"
  base=orvelane-vantric-updater-$version-win64
  mkdir "$stage/$base"
  stage_file "$windows_tree/updater.exe" "$stage/$base" 755
  stage_file "$windows_tree/vantric-publish.exe" "$stage/$base" 755
  sed 's/$/\r/' "$stage/DEPLOYMENT.txt" >"$stage/$base/DEPLOYMENT.txt"
  chmod 644 "$stage/$base/DEPLOYMENT.txt"
  touch -d "@$epoch" "$stage/$base" "$stage/$base"/*
  # zip keeps the given order and stores local times: names sorted, times in UTC, no extra fields.
  rm -f "$out/.$base.zip.tmp"
  (cd "$stage" && LC_ALL=C ls -d "$base" "$base"/* | LC_ALL=C sort |
     TZ=UTC zip -X -q -@ "$out/.$base.zip.tmp")
  finish "$base.zip"
fi
