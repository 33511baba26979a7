#!/usr/bin/env bash
# Builds the two Debian packages with the README's commands in a build folder
# of their own beside the test build (which stays as it is), installs that
# build into a temporary prefix, starts the installed programs and checks the
# packages. Run inside a network namespace of its own (tools/netns-run): both
# programs bind the system's fixed ports.
#   tools/install-test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: install-test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits until something listens on a TCP port of this namespace.
listening() {
  local port=$1 pid=$2
  for _ in $(seq 600); do
    if ss -Hltn "sport = :$port" | grep -q .; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The README's package build, in build-package beside build (or
# build-asan-package beside build-asan). It keeps the test build's sanitizer
# and unity settings, so that the compiler cache, which has every object
# already, serves it (the build hashes paths relative to the build folder).
pkg=$build-package
sanitize=$(sed -n 's/^SANITIZE:BOOL=//p' "$build/CMakeCache.txt")
sanitize=${sanitize:-OFF}
unity=$(sed -n 's/^CMAKE_UNITY_BUILD:[A-Z]*=//p' "$build/CMakeCache.txt")
unity=${unity:-ON}
(cd "$here" && cmake -S . -B "$pkg" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DSANITIZE="$sanitize" \
   -DCMAKE_UNITY_BUILD="$unity" &&
   cmake --build "$pkg") >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "the package build failed"; }
# Neither test nor bench code is built for the packages.
if ls "$pkg"/bin | grep -E '_tests$|^bench_|test_support'; then fail "the package build built test or bench code"; fi
[ ! -e "$pkg/tests" ] || fail "the package build configured the tests"
rm -f "$pkg"/*.deb
(cd "$pkg" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }

prefix=$work/prefix
cmake --install "$pkg" --prefix "$prefix" >"$work/install.log"
lib=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$pkg/CMakeCache.txt")
lib=${lib:-lib}
for f in bin/solvane bin/kestrane share/kestrane/defaultpic.jpg share/applications/kestrane.desktop \
         share/icons/hicolor/scalable/apps/kestrane.svg \
         "$lib/solvane/liblintra.so" "$lib/solvane/libhesper.so" "$lib/kestrane/liblintra.so" "$lib/kestrane/libvelmar.so"; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
# Each program's library folder holds exactly the project's libraries the
# program loads (all it needs, nothing it does not).
needs() {
  env -u LD_LIBRARY_PATH ldd "$prefix/bin/$1" | awk '$2 == "=>" { print $3 }' | xargs -r realpath |
    awk -v d="$(realpath "$prefix/$lib/$1")/" 'index($0, d) == 1 { sub(".*/", ""); print }' | sort -u
}
for prog in solvane kestrane; do
  held=$(cd "$prefix/$lib/$prog" && ls | sort -u)
  [ "$(needs $prog)" = "$held" ] || fail "$lib/$prog holds $(echo $held), $prog loads $(needs $prog | xargs)"
done
# The installed programs must not lean on the build tree.
for f in "$prefix/bin/solvane" "$prefix/bin/kestrane"; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case "$runpath" in
    '$ORIGIN/../'*) ;;
    *) fail "$f has run path '$runpath'" ;;
  esac
  if env -u LD_LIBRARY_PATH ldd "$f" | grep -E "not found|$build|$pkg"; then fail "$f does not find its libraries in the prefix"; fi
done

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"
# As started by hand outside a login session: no runtime folder is given.
# Each program makes a private one (in TMPDIR), says nothing about it, and
# leaves nothing behind when it ends.
unset XDG_RUNTIME_DIR
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
no_runtime_complaint() {
  if grep 'QStandardPaths' "$work/$1.log"; then fail "$1 complained about its runtime folder"; fi
  if ls -d "$TMPDIR/$1-runtime."* 2>/dev/null; then fail "$1 left its runtime folder behind"; fi
}

# The installed display server on a private X server answers a text command.
"$here/tools/xvfb-test" "$prefix/bin/solvane" >"$work/solvane.log" 2>&1 &
pids+=($!)
listening 30101 "${pids[0]}" || { cat "$work/solvane.log" >&2; fail "the installed solvane does not listen"; }
exec 3<>/dev/tcp/127.0.0.1/30101
printf 'getframe\r\n' >&3
answer=""
read -r -t 20 -N 4 answer <&3 || true
exec 3>&-
[ -n "$answer" ] || fail "the installed solvane does not answer getframe"
echo "installed solvane answers getframe: $answer"
kill -TERM "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()
no_runtime_complaint solvane
# The packages carry the version the server reports of itself.
version=$(grep -rhao '版本=[0-9][0-9.]*[0-9]' "$prefix" "$HOME" 2>/dev/null | head -1 | sed 's/^版本=//')
[ -n "$version" ] || fail "the installed solvane logged no version"

# The installed console on the demo project comes up and opens its command port.
ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x180:rate=25" -t 2 -pix_fmt yuv420p "$work/clip.mp4"
ffmpeg -v error -y -f lavfi -i "smptebars=size=320x180" -frames:v 1 "$work/picture.png"
# A build tool: in a sanitized build, what it leaves at exit does not matter.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$pkg/bin/kestrane_demo_project" "$work/demo.vadra" "$work/picture.png" "$work/clip.mp4" 127.0.0.2 \
  >"$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; fail "the demo project was not written"; }
QT_QPA_PLATFORM=offscreen "$prefix/bin/kestrane" start >"$work/kestrane.log" 2>&1 &
pids+=($!)
listening 30101 "${pids[0]}" || { cat "$work/kestrane.log" >&2; fail "the installed kestrane did not come up"; }
echo "installed kestrane came up on the demo project"
kill -TERM "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()
no_runtime_complaint kestrane

# The two packages, their dependencies and contents.
server_deb=$(ls "$pkg"/solvane_*.deb) || fail "no solvane package"
console_deb=$(ls "$pkg"/kestrane_*.deb) || fail "no kestrane package"
dpkg-deb --field "$server_deb" Depends | tee "$work/server.depends"
dpkg-deb --field "$console_deb" Depends | tee "$work/console.depends"
for d in libgl1-mesa-dri libqt5gui5 libavcodec libc6; do grep -q "$d" "$work/server.depends" || fail "solvane does not depend on $d"; done
for d in fonts-wqy-microhei libqt5widgets5 libc6; do grep -q "$d" "$work/console.depends" || fail "kestrane does not depend on $d"; done
for deb in "$server_deb" "$console_deb"; do
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "$(basename "$deb") is not version $version"
done
dpkg-deb --contents "$server_deb" >"$work/server.contents"
dpkg-deb --contents "$console_deb" >"$work/console.contents"
grep -q '\./usr/bin/solvane$' "$work/server.contents" || fail "solvane package lacks the program"
# Each package's libraries are the ones its program loads, as installed above.
for prog in solvane kestrane; do
  contents=$work/server.contents
  [ "$prog" = solvane ] || contents=$work/console.contents
  packaged=$(awk '{ print $NF }' "$contents" | sed -n "s,^\./usr/lib/.*/$prog/\([^/][^/]*\)$,\1,p" | sort -u)
  [ "$packaged" = "$(needs $prog)" ] || fail "the $prog package holds $(echo $packaged), $prog loads $(needs $prog | xargs)"
done
grep -q "/usr/lib/.*solvane/liblintra.so" "$work/server.contents" || fail "solvane package lacks its libraries"
if grep -q 'kestrane' "$work/server.contents"; then fail "solvane package holds console files"; fi
for f in '\./usr/bin/kestrane$' 'usr/share/kestrane/defaultpic.jpg' 'usr/share/applications/kestrane.desktop' \
         'usr/share/icons/hicolor/scalable/apps/kestrane.svg'; do
  grep -q "$f" "$work/console.contents" || fail "kestrane package lacks $f"
done
# Debian packages ship stripped programs and libraries, and each line of a
# long description begins with exactly one space.
for deb in "$server_deb" "$console_deb"; do
  name=$(basename "$deb")
  tree=$work/unpacked/$name
  mkdir -p "$tree"
  dpkg-deb -x "$deb" "$tree"
  elves=$(find "$tree" -type f -exec file {} + | grep ': *ELF' || true)
  [ -n "$elves" ] || fail "$name holds no program or library"
  if grep -v ', stripped' <<<"$elves"; then fail "$name holds files not stripped"; fi
  dpkg-deb --field "$deb" Description | tail -n +2 >"$work/description"
  [ -s "$work/description" ] || fail "$name has no long description"
  if grep -v '^ [^ ]' "$work/description"; then fail "$name's long description has lines not begun by one space"; fi
done
echo "packages: $(basename "$server_deb") $(basename "$console_deb")"
