#!/usr/bin/env bash
# docscheck_test.sh DOCSCHECK: the documentation checks on small trees of their own — a broken file
# link, a missing heading, a missing and a blank picture must each be reported and fail the check;
# links inside code, links to the web and a sound tree must pass.
set -euo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# A PNG of w x h pixels: one colour, or a pattern of many.
png() { # FILE W H blank|pattern
  python3 - "$@" <<'EOF'
import struct, sys, zlib
path, w, h, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
def colour(x, y):
    return (0, 0, 0) if kind == "blank" else ((x * 7) % 256, (y * 5) % 256, (x ^ y) % 256)
rows = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(w)) for y in range(h))
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(path, "wb").write(data)
EOF
}

# 1. A sound tree: file, directory, heading and image links, a link to the web, links inside code.
good=$tmp/good
mkdir -p "$good/docs/images" "$good/src"
png "$good/docs/images/shot.png" 200 100 pattern
touch "$good/src/main.cpp"
cat >"$good/README.md" <<'EOF'
# Title
See [the guide](docs/guide.md#the-first-step), [the source](src/main.cpp), [src](src/) and
[the web](https://example.com/missing.md). ![A picture](docs/images/shot.png)
`[not a link](nowhere.md)`
```
[not a link either](nowhere.md)
```
EOF
cat >"$good/docs/guide.md" <<'EOF'
# Guide
## The first step
Back to the [README](../README.md#title) and [this step](#the-first-step).
EOF
shots=$tmp/shots
mkdir -p "$shots"
cp "$good/docs/images/shot.png" "$shots/"
"$check" links "$good" >"$tmp/out" || { cat "$tmp/out"; bad "a sound tree fails the link check"; }
grep -q '^6 relative links and images in 2 Markdown files, 0 broken$' "$tmp/out" ||
  { cat "$tmp/out"; bad "the link check did not count the sound tree's links"; }
"$check" images "$good" "$shots" >"$tmp/out" || { cat "$tmp/out"; bad "a made picture fails the picture check"; }

# 2. Broken links: a file that is not there, a heading that is not there.
broken=$tmp/broken
cp -r "$good" "$broken"
echo 'A [lost page](docs/lost.md) and a [lost step](docs/guide.md#the-second-step).' >>"$broken/README.md"
if "$check" links "$broken" >"$tmp/out"; then bad "broken links pass the link check"; fi
grep -q '^BROKEN README.md:8: docs/lost.md (no such file)$' "$tmp/out" || { cat "$tmp/out"; bad "missing file not named"; }
grep -q '^BROKEN README.md:8: docs/guide.md#the-second-step (no heading #the-second-step there)$' "$tmp/out" ||
  { cat "$tmp/out"; bad "missing heading not named"; }

# 3. Pictures: one not made, one blank.
echo '![Another](images/other.png) ![Blank](images/blank.png)' >>"$good/docs/guide.md"
png "$good/docs/images/other.png" 200 100 pattern
png "$good/docs/images/blank.png" 200 100 pattern
png "$shots/blank.png" 200 100 blank
if "$check" images "$good" "$shots" >"$tmp/out"; then bad "a missing and a blank picture pass"; fi
grep -q '^BAD  docs/images/other.png: not made' "$tmp/out" || { cat "$tmp/out"; bad "missing picture not named"; }
grep -q '^BAD  docs/images/blank.png: blank' "$tmp/out" || { cat "$tmp/out"; bad "blank picture not named"; }
grep -q '^ok   docs/images/shot.png 200x100$' "$tmp/out" || { cat "$tmp/out"; bad "the made picture not passed"; }

[ "$fail" = 0 ] && echo "docscheck: every case as expected"
exit "$fail"
