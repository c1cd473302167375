#!/usr/bin/env bash
# carvell as a user runs it: exit statuses, the job's message on stderr, and Ctrl-C
# as Stop (the first one finishes the description, a second one ends the program).
set -u
carvell=$1
make_sample_tiff=$2
carvell_window=$3
source "$(dirname "$0")/../../tests/script_checks.sh"

# A display set that nothing answers at (a forwarding gone, a server stopped): the
# window program says so and how to do without it, where Qt would abort.
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$(unreachable_display)" "$carvell_window" \
    >"$work/out" 2>"$work/err"; status=$?
check "with a display set that cannot be reached, the window is a usage error" test $status -eq 2
check "that says the window needs a display and how to cut without one" \
    grep -qF "carvell: the cutter window needs a display, and the one set cannot be reached; give a picture to cut without a window" "$work/err"

# Without arguments carvell becomes the window program: beside it in a build, in the
# package's private folder once installed. Stand-ins show which one ran, and with what.
mkdir -p "$work/tree/bin" "$work/tree/libexec/carvell"
cp "$carvell" "$work/tree/bin/carvell"
# Without a display the window cannot start: the usage says how to cut without one.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/tree/bin/carvell" >"$work/out" 2>"$work/err"; status=$?
check "without a display, no arguments are a usage error" test $status -eq 2
check "that prints the usage" grep -qF "Usage: carvell" "$work/err"
check "and says that the window needs a display" grep -qF "the cutter window needs a display" "$work/err"
for variable in DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; do
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$variable=x" "$work/tree/bin/carvell" >/dev/null 2>&1; status=$?
    check "with $variable set, the window program is looked for" test $status -eq 1
done
export QT_QPA_PLATFORM=offscreen
"$work/tree/bin/carvell" >"$work/out" 2>"$work/err"; status=$?
check "without a window program, no arguments fail with status 1" test $status -eq 1
check "and say which program is missing" grep -qF "cannot start the cutter window: no $work/tree/libexec/carvell/carvell-window" "$work/err"
printf '#!/bin/sh\necho "installed window $# $0"\n' >"$work/tree/libexec/carvell/carvell-window"
chmod +x "$work/tree/libexec/carvell/carvell-window"
check "the installed window program starts, with no arguments" \
    test "$("$work/tree/bin/carvell")" = "installed window 0 $work/tree/bin/../libexec/carvell/carvell-window"
printf '#!/bin/sh\necho "window beside it"\n' >"$work/tree/bin/carvell-window"
chmod +x "$work/tree/bin/carvell-window"
check "and the one beside carvell comes first" test "$("$work/tree/bin/carvell")" = "window beside it"
check "a cut never loads the window's libraries" bash -c "! ldd '$carvell' | grep -q Qt"

"$carvell" --no-such-option x.tif >/dev/null 2>&1; status=$?
check "an unknown option is a usage error" test $status -eq 2
"$carvell" --quiet >/dev/null 2>&1; status=$?
check "options without a picture are a usage error" test $status -eq 2
"$carvell" -s 100 x.tif >/dev/null 2>&1; status=$?
check "a bad tile size is a usage error" test $status -eq 2

echo "not a picture" > "$work/bad.tif"
"$carvell" "$work/bad.tif" 2>"$work/err"; status=$?
check "a file that is no TIFF fails with status 1" test $status -eq 1
check "and its message is the job's own" grep -qE '^Source File Missing \(cut_it\.cpp, ligne [0-9]+\)$' "$work/err"

"$make_sample_tiff" "$work/small.tif" --noise 300 200 >/dev/null 2>&1
"$carvell" -p Cylindrical --horizon -40 -s 128 -o "$work/small" "$work/small.tif" 2>"$work/err"; status=$?
check "a complete cut exits with 0" test $status -eq 0
check "and prints nothing when stderr is not a terminal" test ! -s "$work/err"
check "and writes its description" \
    cmp -s "$work/small/pano.txt" <(printf 'Width = 300\r\nHeight = 200\r\nSize = 7\r\nProjection = Cylindrical\r\nHorizon = -40\r\n')
check "and its tiles" test -f "$work/small/layer01/square1.jpg" -a -f "$work/small/layer02/square0.jpg"
check "and no web page without --web" test ! -e "$work/small/index.html" -a ! -e "$work/small/vistrane.js"
"$carvell" --web -p spherical -o "$work/page" "$work/small.tif" 2>"$work/err"; status=$?
check "a cut with --web exits with 0" test $status -eq 0
check "and writes the page beside pano.txt" test -s "$work/page/index.html" -a -s "$work/page/vistrane.js" -a -s "$work/page/pano.txt"
check "whose page loads its script by a relative URL" grep -q '<script src="vistrane.js">' "$work/page/index.html"
"$carvell" --web -o "$work/page" "$work/small.tif" 2>"$work/err"; status=$?
check "a second cut with --web overwrites the page the first one wrote" test $status -eq 0
mkdir -p "$work/site" && echo "<p>the site's own page</p>" >"$work/site/index.html"
"$carvell" --web -o "$work/site" "$work/small.tif" 2>"$work/err"; status=$?
check "a cut with --web beside an index.html of someone else's fails with status 1" test $status -eq 1
check "and says which file is in the way" \
    grep -qxF "$work/site/index.html was not written by carvell: move it away, or cut into another folder" "$work/err"
check "and writes nothing" test "$(ls -A "$work/site")" = "index.html"
check "and leaves the page as it was" grep -qxF "<p>the site's own page</p>" "$work/site/index.html"

"$carvell" --layout iiif3 -o "$work/iiif" "$work/small.tif" >/dev/null 2>"$work/err"; status=$?
check "a IIIF cut without --base-url is a usage error" test $status -eq 2
check "that says so" grep -qF "carvell: --layout iiif3 needs --base-url" "$work/err"
check "and writes nothing" test ! -e "$work/iiif"
"$carvell" --layout dz --name sky -o "$work/dz" "$work/small.tif" 2>"$work/err"; status=$?
check "a Deep Zoom cut exits with 0" test $status -eq 0
check "and writes NAME.dzi and NAME_files, nothing else" test "$(ls -A "$work/dz")" = "$(printf 'sky.dzi\nsky_files')"
check "its level 9 being the picture itself, in tiles of 254 overlapping by 1" \
    test -f "$work/dz/sky_files/9/1_0.jpeg" -a ! -e "$work/dz/sky_files/9/2_0.jpeg" -a -f "$work/dz/sky_files/0/0_0.jpeg"
"$carvell" --layout iiif --base-url https://example.org/iiif -o "$work/iiif" "$work/small.tif" 2>"$work/err"; status=$?
check "a IIIF cut with --base-url exits with 0" test $status -eq 0
check "and names the service by the base URL and the picture's name" \
    grep -qF '"@id": "https://example.org/iiif/small"' "$work/iiif/small/info.json"

"$carvell" --name sky -o "$work/named" "$work/small.tif" >/dev/null 2>"$work/err"; status=$?
check "--name without --layout is a usage error" test $status -eq 2
check "that says so" grep -qF "carvell: --name is for --layout dz, iiif, iiif3 and zoomify only" "$work/err"
check "and writes nothing" test ! -e "$work/named"
latin1="$work/caf"$'\xe9'".tif"
cp "$work/small.tif" "$latin1"
"$carvell" --layout iiif3 --base-url https://example.org/iiif -o "$work/latin1" "$latin1" >/dev/null 2>"$work/err"; status=$?
check "a source whose file name, the layout's name, is not UTF-8 is a usage error" test $status -eq 2
check "that quotes the name escaped and asks for --name" \
    grep -qF "carvell: A layout's name is not UTF-8 text: 'caf\\xe9', the source's file name: give the cut one with --name" "$work/err"
check "and sends not the byte itself to the terminal" bash -c "! LC_ALL=C grep -q $'\xe9' '$work/err'"
check "and writes nothing" test ! -e "$work/latin1"
"$carvell" --layout iiif --base-url 'https://me:secret@example.org/iiif' -o "$work/creds" "$work/small.tif" >/dev/null 2>"$work/err"; status=$?
check "a base URL with a password is a usage error" test $status -eq 2
check "that says why" grep -qF "holds a user name or password ('@'): info.json would publish them" "$work/err"
check "and writes nothing" test ! -e "$work/creds"

# Returns once the cut into $work/big (or the folder given) has a tile on disk (or after some 10 s).
waitForFirstTile() {
    local tiles=${1:-$work/big/layer00}
    for _ in $(seq 1 2000); do
        [ -n "$(find "$tiles" -name '[0-9s]*.jp*g' 2>/dev/null | head -n 1)" ] && return
        sleep 0.005
    done
}

# A picture of some 11000 tiles of 64 pixels, interrupted once its first tile is on disk.
# Deflate makes reading the rest of the picture after a Stop take a while.
"$make_sample_tiff" "$work/big.tif" --noise 8000 5000 --compression deflate >/dev/null 2>&1
"$carvell" --quiet -s 64 -o "$work/big" "$work/big.tif" 2>"$work/err" &
pid=$!
waitForFirstTile
kill -INT $pid
wait $pid; status=$?
check "Ctrl-C stops with status 3" test $status -eq 3
check "and the description is still complete" \
    cmp -s "$work/big/pano.txt" <(printf 'Width = 8000\r\nHeight = 5000\r\nSize = 6\r\nProjection = Planar\r\n')
check "and every layer directory exists" test -d "$work/big/layer07"
tiles=$(find "$work/big" -name 'square*.jpg' | wc -l)
check "and not every tile was written ($tiles)" test "$tiles" -lt 10000

rm -rf "$work/big"
"$carvell" --quiet -s 64 -o "$work/big" "$work/big.tif" 2>/dev/null &
pid=$!
waitForFirstTile
kill -INT $pid
# The second one only once the first has been taken: the program's handler is then
# gone (the kernel resets it on delivery), so SIGINT is no longer among the signals
# it catches. Sent earlier, both could merge into one pending signal.
for _ in $(seq 1 2000); do
    caught=$(awk '/^SigCgt:/ { print $2 }' /proc/$pid/status 2>/dev/null) || break
    [ -n "$caught" ] && (( (0x$caught & 2) == 0 )) && break
    sleep 0.005
done
kill -INT $pid
wait $pid; status=$?
check "a second Ctrl-C ends the program at once" test $status -eq 130
locks=$(find "$work/big" -maxdepth 1 -name '.carvell.*.lock' | wc -l)
check "and leaves the lock file of its run ($locks), which the kernel has freed" test "$locks" -eq 1
"$carvell" --quiet -s 64 -o "$work/big" "$work/small.tif" 2>"$work/err"; status=$?
check "the next cut into the same folder completes" test $status -eq 0
check "and removes what the killed one left in the layers it cuts, and its lock file" \
    test -z "$(find "$work/big" -maxdepth 1 -name '.*' -type f)" -a \
    -z "$(find "$work/big"/layer0[0-3] -name '.*' -type f)"

# Two cuts into one folder at once: while one writes, another of any layout is refused.
"$carvell" --quiet --layout dz -s 32 -o "$work/two" "$work/big.tif" 2>/dev/null &
pid=$!
waitForFirstTile "$work/two/big_files"
"$carvell" --layout dz -s 254 -o "$work/two" "$work/big.tif" 2>"$work/err"; status=$?
check "a second cut into a folder another cut writes into fails with status 1" test $status -eq 1
check "and names the folder" \
    grep -qxF "Another cut is writing into $work/two: wait for it to end, or cut into another folder" "$work/err"
"$carvell" -s 64 -o "$work/two" "$work/small.tif" 2>"$work/err"; status=$?
check "a second cut of the own layout too" test $status -eq 1 -a ! -e "$work/two/pano.txt" -a ! -e "$work/two/layer00"
# Killed outright: its lock file stays, and the temporary files it was writing (one is
# made here, should the signal come between two tiles).
kill -KILL $pid
wait $pid 2>/dev/null
run=$(ls -A "$work/two" | sed -n 's/^\.carvell\.\(.*\)\.lock$/\1/p')
check "the killed cut leaves the lock file of its run" test -n "$run"
mkdir -p "$work/two/big_files/13" && echo "half a tile" >"$work/two/big_files/13/.9999_0.jpeg.$run.tmp"
"$carvell" --quiet --layout zoomify -o "$work/two" "$work/small.tif" 2>"$work/err"; status=$?
check "a cut of another layout into that folder completes" test $status -eq 0
check "and takes away every file the killed run left, and its lock file" test -z "$(find "$work/two" -name "*$run*")"

# In a folder others can write to, a directory planted at a name the cut makes is refused.
mkdir -p "$work/shared" "$work/elsewhere" && chmod 1777 "$work/shared"
echo '{"id": "someone else'"'"'s"}' >"$work/elsewhere/info.json"
ln -s "$work/elsewhere" "$work/shared/small"
"$carvell" --layout iiif --base-url https://example.org/iiif -o "$work/shared" "$work/small.tif" 2>"$work/err"; status=$?
check "a IIIF cut through a symlink planted in a folder others can write to fails with status 1" test $status -eq 1
check "and says why" grep -qF "$work/shared/small is a symlink, in a folder others can write to" "$work/err"
check "and leaves what it points to alone" test "$(ls -A "$work/elsewhere")" = "info.json"

# A Deep Zoom name whose temporary descriptor's name the file system cannot take.
long=$(printf 'n%.0s' $(seq 1 230))
"$carvell" --layout dz --name "$long" -o "$work/long" "$work/small.tif" 2>"$work/err"; status=$?
check "a name too long for the file system fails with status 1" test $status -eq 1
check "and says that it is too long" grep -qF " is too long for the file system: " "$work/err"
check "before any tile is written" test -z "$(find "$work/long" -type f)"

finish
