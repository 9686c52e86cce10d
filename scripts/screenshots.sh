#!/usr/bin/env bash
# scripts/screenshots.sh [--build DIR] [--out DIR] [--driver LIB]
#
# Makes the pictures of docs/operator-guide.md again: lays out the built Tallow as an installed copy
# in a scratch directory (so the build tree's Config.ini, run logs and records stay untouched), starts
# a simulated fleet on loopback addresses of its own, and runs the real Tallow executable on a virtual
# X display with the screenshot driver preloaded (tests/docs/shotdriver.cpp), which clicks through the
# window by its widgets' object names and writes one PNG per picture.
#
#   --build DIR   the build tree (default: $TALLOW_BUILD_DIR, else build/); it must hold Tallow, devsim
#                 and the driver (cmake --build build --target tallow_shot_driver)
#   --out DIR     where the PNG files go (default: docs/images, the pictures the guide shows); a run
#                 that ends well replaces every PNG file there, one that fails leaves them as they were
#   --driver LIB  the driver library (default: <build>/tests/libtallow_shot_driver.so)
#
# Needs xvfb-run (package xvfb). ctest runs it as docs_screenshots (into <build>/screenshots), and
# docs_images then checks that every picture the guide names was made and is not blank.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${TALLOW_BUILD_DIR:-$top/build}
out=$top/docs/images
driver=""
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build=$2; shift 2 ;;
  --out) out=$2; shift 2 ;;
  --driver) driver=$2; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--out DIR] [--driver LIB]" >&2; exit 2 ;;
  esac
done
driver=${driver:-$build/tests/libtallow_shot_driver.so}
for f in "$build/bin/Tallow" "$build/bin/devsim" "$driver"; do
  [ -e "$f" ] || { echo "screenshots: $f is missing; build it first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "screenshots: xvfb-run is missing (package xvfb)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "screenshots: python3 is missing" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
driver=$(cd "$(dirname "$driver")" && pwd)/$(basename "$driver") # the window starts elsewhere

stage=$(mktemp -d "${TMPDIR:-/tmp}/tallow-shots.XXXXXX")
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$stage"
}
trap cleanup EXIT

# 1. An installed copy: the executable in bin/, what it ships in share/tallow, the user's files in a
#    home of its own.
mkdir -p "$stage/usr/bin" "$stage/usr/share/tallow" "$stage/home/.config/tallow" "$stage/work" "$stage/state" \
  "$stage/shots"
cp "$build/bin/Tallow" "$stage/usr/bin/"
cp -r "$build/bin/language" "$build/bin/skin" "$build/bin/Skin" "$stage/usr/share/tallow/"
cp "$top/src/resources/Config.ini" "$stage/usr/share/tallow/Config.ini"

# 2. The fleet: the three kinds of device, one that keeps its version after a burn (.10), one that
#    already carries an OEMID (.15), one whose password the tab does not know (.17).
net=127.0.$((200 + RANDOM % 50))
port=$((41000 + RANDOM % 8000))
search=$((port + 1))
python3 - "$stage/fleet.json" "$net" <<'EOF'
import json, sys
path, net = sys.argv[1], sys.argv[2]
kinds = [(4, "NVR", "HI3520D-NVR"), (1, "DVR", "HI3521A-DVR"), (0, "IPC", "HI3516EV300-IPC")]
devices = []
for i in range(8):
    t, name, hw = kinds[i % 3]
    d = {"ip": f"{net}.{10 + i}", "mac": f"00:12:34:5d:0c:{i:02x}", "hostName": f"{name}{i + 1:03d}",
         "deviceType": t, "hardware": hw, "serial": f"d0c5{i:012x}", "version": "V4.02.R11.34500140",
         "buildDate": "2024-06-18", "upgradeMs": 2500, "rebootAfterUpgrade": True, "rebootMs": 1500}
    devices.append(d)
devices[0]["faults"] = {"keepVersion": True}
devices[5]["oemid"] = "OLD9"
devices[7]["password"] = "secret"
json.dump({"devices": devices}, open(path, "w"), indent=1)
EOF
"$build/bin/devsim" --fleet "$stage/fleet.json" --state "$stage/state" --port "$port" --search-port "$search" \
  --records-port 0 >"$stage/devsim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
  grep -q '^ready ' "$stage/devsim.log" && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready ' "$stage/devsim.log" || { cat "$stage/devsim.log" >&2; echo "screenshots: devsim did not start" >&2; exit 1; }
read -r rport rca < <(sed -n 's/^records https:\/\/[0-9.]*:\([0-9]*\) ca=\(.*\)$/\1 \2/p' "$stage/devsim.log")

# 3. Two firmware packages for the NVRs (a zip with its InstallDesc), the second one newer.
python3 - "$stage/work" <<'EOF'
import json, sys, zipfile
for name, version in (("firmware.bin", "V5.00.R02.35000150"), ("firmware2.bin", "V5.01.R01.35100160")):
    with zipfile.ZipFile(f"{sys.argv[1]}/{name}", "w", zipfile.ZIP_STORED) as z:
        z.writestr("InstallDesc", json.dumps({"Hardware": "HI3520D-NVR", "Version": version,
                                              "BuildDate": "2026-11-30",
                                              "UpgradeCommand": [{"Command": "Burn", "FileName": "u-boot.bin.img"}]}))
        z.writestr("u-boot.bin.img", b"\0" * 65536)
EOF

# 4. The user's Config.ini: the firmware tab first, a quick pace, an assigned OEMID, the simulator's
#    record service.
cat >"$stage/home/.config/tallow/Config.ini" <<EOF
[themes]
Solution=
[Version]
Version=1.0
[UpgradeInfo]
nCurrentIndex=1
ModifyIP=0
StartIndex=248
Verify=0
VerifyTimeout=30
StartSpacingMs=300
MaxParallel=32
[AppLink]
IOS=
Android=
[Logo]
Boot=
Close=
Loss=
Blind=
[OEMID]
SetEn=0
RepeatEn=0
Assigned=FACT01
[Upload]
Host=127.0.0.1
Port=$rport
CAFile=$rca
[Waves]
Enabled=0
First=1
Growth=x2
Halt=1
[ONVIF]
Probe=
EOF

# 5. The window, driven, on a display of its own whatever display this shell has.
cd "$stage/home" # what a file dialog shows first
env -u QT_QPA_PLATFORM -u QT_QPA_PLATFORMTHEME -u QT_SCALE_FACTOR -u DISPLAY -u WAYLAND_DISPLAY \
  LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$stage/home" \
  XDG_CONFIG_HOME="$stage/home/.config" XDG_DATA_HOME="$stage/home/.local/share" XDG_CACHE_HOME="$stage/home/.cache" \
  TALLOW_NETSDK_SEARCH_SCOPE=loopback TALLOW_NETSDK_SEARCH_PORT="$search" \
  TALLOW_SHOTS_OUT="$stage/shots" TALLOW_SHOTS_WORK="$stage/work" TALLOW_SHOTS_NET="$net" \
  TALLOW_SHOTS_CONFIG="$stage/home/.config/tallow/Config.ini" \
  timeout 400 xvfb-run -a -s "-screen 0 1400x1000x24" env LD_PRELOAD="$driver" "$stage/usr/bin/Tallow" \
  >"$stage/tallow.log" 2>&1 &
window=$!
# A window without its driver would wait for an operator until the time-out.
for _ in $(seq 600); do
  grep -q '^screenshots: driver started' "$stage/tallow.log" && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^screenshots: driver started' "$stage/tallow.log"; then
  kill "$window" 2>/dev/null || true
  wait "$window" 2>/dev/null || true
  cat "$stage/tallow.log" >&2
  echo "screenshots: the driver did not start in the window ($driver)" >&2
  exit 1
fi
set +e
wait "$window"
status=$?
set -e
grep -E '^(shot|box|screenshots:|  row)' "$stage/tallow.log" || true
if [ "$status" -ne 0 ]; then
  # The pictures already in OUT stay as they were; the picture of the failed step joins them.
  cp "$stage"/shots/failed-*.png "$out/" 2>/dev/null || true
  echo "screenshots: Tallow ended with status $status; its output:" >&2
  tail -n 40 "$stage/tallow.log" >&2
  exit 1
fi
# Only a whole run replaces the pictures, so OUT never holds two runs' pictures side by side.
rm -f "$out"/*.png
cp "$stage"/shots/*.png "$out/"
echo "screenshots: $(ls "$out"/*.png | wc -l) pictures in $out"
