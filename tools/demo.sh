#!/usr/bin/env bash
# Sets up this machine, builds the system and shows it working: two display
# servers, each in a network namespace of its own joined to this one by a
# veth pair (198.18.1.2 and 198.18.2.2), each drawing on a private X server,
# and the console on your display with a small demo project (one device per
# server, a generated picture and clip on a layer) that connects to both,
# sends them the media and plays. Nothing reaches a real interface.
#
# Without a display the console runs on a private X server too, and a
# screenshot of it is saved as build/demo/console.png. The previous run's
# screenshots are kept in build/demo/previous/.
#
#   tools/demo.sh            everything above; Ctrl+C or closing the console ends it
#   SV_DEMO_SECONDS=N        without a display: how long to wait for the servers (default 120)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

if [ -z "${SV_DEMO_INSIDE:-}" ]; then
  echo "Checking the Debian packages the build needs (tools/install-deps.sh)."
  tools/install-deps.sh
  echo "Configuring the build in build/ (up to a minute the first time)."
  cmake -S . -B build -G Ninja >/dev/null
  echo "Building the display server and the console (a few minutes the first time)."
  cmake --build build -j "$(nproc)" --target solvane kestrane kestrane_demo_project
  # The rest runs in a private network namespace of its own.
  export SV_DEMO_INSIDE=1
  exec tools/netns-run "$0" "$@"
fi

run=$here/build/demo
# Each run starts afresh; the last run's screenshots and console log are kept
# in build/demo/previous/ (one run back).
if [ -d "$run" ]; then
  keep=$(mktemp -d "$here/build/demo-previous.XXXXXX")
  for f in "$run"/*.png "$run"/console.log; do
    if [ -f "$f" ]; then mv "$f" "$keep/"; fi
  done
  # A run that left no screenshot keeps the ones before it.
  if [ -z "$(ls -A "$keep")" ] && [ -d "$run/previous" ]; then
    rmdir "$keep"
    mv "$run/previous" "$keep"
  fi
  rm -rf "$run"
  mkdir -p "$run"
  if [ -n "$(ls -A "$keep")" ]; then
    mv "$keep" "$run/previous"
    echo "The last screenshots were moved to $run/previous/."
  else
    rmdir "$keep"
  fi
fi
mkdir -p "$run/media" "$run/config"
# Outside a login session (root in a container) Qt would warn that it has no
# runtime folder: the demo brings its own.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$run/runtime
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
servers=(1 2)

cleanup() {
  set +e
  for k in "${servers[@]}"; do
    if [ -f "$run/server$k.pid" ]; then
      pid=$(cat "$run/server$k.pid")
      kill -TERM "$pid" 2>/dev/null
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null
    fi
    tools/netns-veth delete "$k" 2>/dev/null
  done
}
trap cleanup EXIT

echo "Making the demo media."
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" -t 10 -pix_fmt yuv420p "$run/media/clip.mp4"
ffmpeg -v error -y -f lavfi -i "smptebars=size=640x360" -frames:v 1 "$run/media/picture.png"
ffmpeg -v error -y -i "$run/media/clip.mp4" -frames:v 1 "$run/media/clip.mp4.png"

ips=()
for k in "${servers[@]}"; do
  tools/netns-veth create "$k"
  mkdir -p "$run/server$k"
  # The pid file names the display server itself, so it can be ended
  # cleanly; the display file names its private X server, for screenshots.
  tools/netns-veth start "$k" tools/xvfb-test bash -c 'echo $$ >"$0"; echo "$DISPLAY" >"$0.display"; exec "$@"' \
    "$run/server$k.pid" "$here/build/bin/solvane" --base-dir "$run/server$k"
  ips+=("198.18.$k.2")
done
for ip in "${ips[@]}"; do
  echo "Waiting for the display server at $ip."
  ok=""
  for _ in $(seq 600); do
    if timeout 1 bash -c "</dev/tcp/$ip/30100" 2>/dev/null; then ok=1; break; fi
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "The display server at $ip did not start; see $run." >&2; exit 1; }
done

export XDG_CONFIG_HOME=$run/config
"$here/build/bin/kestrane_demo_project" "$run/demo.vadra" "$run/media/picture.png" "$run/media/clip.mp4" "${ips[@]}"

# "start": the console opens the project of its settings, connects and plays.
if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the console on $DISPLAY. Close it to end the demo."
  "$here/build/bin/kestrane" start
  exit 0
fi

echo "No display: the console runs on a private X server; its screenshot goes to $run/console.png."
# The walls are grabbed while the console still holds the show: once it is
# gone nothing keeps the show at its end, and a 10 s show would have run out.
export SV_DEMO_RUN=$run SV_DEMO_HERE=$here
tools/xvfb-test bash -c '
  "$0" start >"$SV_DEMO_RUN/console.log" 2>&1 &
  console=$!
  # Until both servers hold the media (the console connected and sent them).
  for _ in $(seq $(( ${SV_DEMO_SECONDS:-120} * 2 ))); do
    if [ -f "$SV_DEMO_RUN/server1/media/clip.mp4" ] && [ -f "$SV_DEMO_RUN/server2/media/clip.mp4" ]; then break; fi
    sleep 0.5
  done
  # The mean brightness of a screenshot, 0 to 255: a wall that shows its
  # media is far from the black of an empty one (its address lines included).
  brightness() {
    ffmpeg -v error -i "$1" -vf "scale=1:1:flags=area,format=gray" -f rawvideo - 2>/dev/null | od -An -tu1 | tr -d " "
  }
  # Each wall is grabbed until it shows the show (a clip still being opened
  # shows black), for at most 30 s.
  for k in 1 2; do
    shot=$SV_DEMO_RUN/server$k.png
    [ -f "$SV_DEMO_RUN/server$k.pid.display" ] || continue
    for _ in $(seq 60); do
      # Its X server listens only inside its namespace.
      "$SV_DEMO_HERE/tools/netns-veth" exec "$k" ffmpeg -v error -y -f x11grab \
        -i "$(cat "$SV_DEMO_RUN/server$k.pid.display")" -frames:v 1 "$shot" || true
      level=$(brightness "$shot")
      if [ "${level:-0}" -ge 24 ]; then break; fi
      sleep 0.5
    done
    if [ "${level:-0}" -ge 24 ]; then
      echo "ok" >"$shot.shows"
    else
      rm -f "$shot.shows"
    fi
  done
  ffmpeg -v error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" -frames:v 1 "$SV_DEMO_RUN/console.png"
  kill "$console" 2>/dev/null
  wait "$console" 2>/dev/null || true
' "$here/build/bin/kestrane"
status=0
for k in "${servers[@]}"; do
  if [ ! -f "$run/server$k/media/clip.mp4" ]; then
    echo "Display server 198.18.$k.2 did not get the demo media; see $run/console.log." >&2
    status=1
  elif [ -f "$run/server$k.png.shows" ]; then
    rm -f "$run/server$k.png.shows"
    echo "Display server 198.18.$k.2 holds the demo media and shows it: $run/server$k.png."
  else
    echo "Display server 198.18.$k.2 holds the demo media but its wall shows nothing of the show: $run/server$k.png; its log is in $run/server$k/log/." >&2
    status=1
  fi
done
echo "Screenshot: $run/console.png"
exit "$status"
