#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build tree into a
# scratch directory, its control fields and file list, its programs run from an
# extracted root, its manual pages against the programs' --help, and lintian.
# Usage: package_test.sh release|sanitized CPACK BUILD_DIR MAKE_SAMPLE_TIFF
set -u
kind=$1 cpack=$2 build=$3 make_sample_tiff=$4
if [ "$kind" = sanitized ]; then
    echo "skipped: a package of sanitized binaries is not the one make package builds"
    exit 77
fi
source "$(dirname "$0")/../../tests/script_checks.sh"
# Lintian and man keep caches under the home directory; they stay in the scratch one.
export HOME=$work/home XDG_CACHE_HOME=$work/home/.cache TMPDIR=$work/tmp
mkdir -p "$HOME" "$TMPDIR"

# The runner's locale is set aside, so that every run renders the pages the same way;
# without hyphenation, so that no option is split across two lines.
render_page() { # page file, then man's own options
    local page=$1; shift
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 MANROFFOPT=-rHY=0 man "$@" -l "$page"
}
# The set of option names in a text: "-s" or "--size" where a word starts.
options_in() {
    grep -oE '(^|[][[:space:],("])--?[a-z][a-z-]*' | sed -E 's/^[^-]+//' | sort -u
}

# CPack installs through the build tree's top-level install script, which would write
# its install_manifest.txt into the build tree; a copy of that script writes it here
# instead and includes the same per-directory scripts. CPack wants a generator's name;
# Ninja's has no pre-install build step to run in that copy's directory (the tree is
# already built) and needs no ninja program for it.
mkdir -p "$work/project"
manifest_state() { stat -c '%y %s' "$build/install_manifest.txt" 2>/dev/null || echo absent; }
manifest_before=$(manifest_state)
sed "s|\"$build/\${CMAKE_INSTALL_MANIFEST}\"|\"$work/project/\${CMAKE_INSTALL_MANIFEST}\"|" \
    "$build/cmake_install.cmake" >"$work/project/cmake_install.cmake"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" -D CPACK_CMAKE_GENERATOR=Ninja \
    -D "CPACK_INSTALL_CMAKE_PROJECTS=$work/project;pano_tools;ALL;/" >"$work/cpack.log" 2>&1; status=$?
check "cpack builds the package" test $status -eq 0
check "through the whole install script, leaving its manifest in the scratch directory" \
    test -s "$work/project/install_manifest.txt" -a "$(manifest_state)" = "$manifest_before"
debs=("$work"/out/carvell-vistrane_*.deb)
check "as exactly one carvell-vistrane .deb" test ${#debs[@]} -eq 1 -a -f "${debs[0]}"
[ -f "${debs[0]}" ] || { cat "$work/cpack.log"; finish; exit 1; }
deb=${debs[0]}

field() { dpkg-deb --field "$deb" "$1"; }
check "its name is carvell-vistrane" test "$(field Package)" = carvell-vistrane
check "its file name carries its version and architecture" \
    test "$(basename "$deb")" = "carvell-vistrane_$(field Version)_$(field Architecture).deb"
check "it has a maintainer with an address" grep -qE '^[^<]+ <[^@> ]+@[^> ]+>$' <(field Maintainer)
check "its dependencies come from the binaries: the C library" grep -qE '(^|, )libc6 \(>= [^)]+\)' <(field Depends)
check "Qt Widgets" grep -qE '(^|, )libqt6widgets6 \(>= [^)]+\)' <(field Depends)
check "libtiff" grep -qE '(^|, )libtiff6 \(>= [^)]+\)' <(field Depends)
check "and TurboJPEG" grep -qE '(^|, )libturbojpeg0 \(>= [^)]+\)' <(field Depends)
check "and the upstream version of libjpeg-turbo it was built against, any Debian revision" \
    grep -qE '(^|, )libjpeg62-turbo \(>= ([0-9]+:)?[0-9]+\.[0-9]+\.[0-9]+\), libjpeg62-turbo \(<< ([0-9]+:)?[0-9]+\.[0-9]+\.[0-9]+~\)' \
    <(field Depends)
check "and, for the windows, Qt's platform plugins" grep -qE '(^|, )qt6-qpa-plugins(,|$)' <(field Depends)
description=$(field Description)
check "its description has a synopsis" test -n "$(head -n 1 <<<"$description")"
check "and a long description" test "$(wc -l <<<"$description")" -ge 3

dpkg-deb --contents "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $6 }' "$work/contents" | sed 's|^\./|/|' | sort >"$work/files"
sort >"$work/expected" <<'LIST'
/usr/bin/carvell
/usr/bin/vistrane
/usr/libexec/carvell/carvell-window
/usr/share/applications/carvell.desktop
/usr/share/applications/vistrane.desktop
/usr/share/icons/hicolor/scalable/apps/carvell.svg
/usr/share/icons/hicolor/scalable/apps/vistrane.svg
/usr/share/man/man1/carvell.1.gz
/usr/share/man/man1/vistrane.1.gz
/usr/share/doc/carvell-vistrane/README.md
/usr/share/doc/carvell-vistrane/copyright
/usr/share/doc/carvell-vistrane/changelog.gz
LIST
check "it holds the programs, desktop entries, icons, manual pages and documents, and nothing else" \
    diff "$work/expected" "$work/files"
check "nothing under /usr/local" bash -c "! grep -q '/usr/local' '$work/contents'"
check "nothing from the build tree" bash -c "! grep -qF '$build' '$work/contents'"
check "every file belongs to root" test "$(awk '{ print $2 }' "$work/contents" | sort -u)" = root/root

root=$work/root
dpkg-deb --extract "$deb" "$root"
check "the programs are executable" test -x "$root/usr/bin/carvell" -a -x "$root/usr/bin/vistrane"
check "and look for no library in the build tree" \
    bash -c "! readelf -d '$root/usr/bin/carvell' '$root/usr/bin/vistrane' | grep -qiE 'rpath|runpath'"
check "carvell's version is the package's" test "$("$root/usr/bin/carvell" --version)" = "carvell $(field Version)"
check "and so is vistrane's" test "$("$root/usr/bin/vistrane" --version)" = "vistrane $(field Version)"

"$make_sample_tiff" "$work/small.tif" --noise 300 200 >/dev/null 2>&1
"$root/usr/bin/carvell" --quiet -s 128 -p spherical -o "$work/cut" "$work/small.tif"; status=$?
check "the packaged carvell cuts a small TIFF" test $status -eq 0
check "into a description and tiles" test -f "$work/cut/pano.txt" -a -f "$work/cut/layer02/square0.jpg"
"$root/usr/bin/vistrane" --render "$work/view.png" --view 160x100 --refine "$work/cut/pano.txt"; status=$?
check "the packaged vistrane renders it" test $status -eq 0
check "as a PNG file" cmp -s -n 8 "$work/view.png" <(printf '\211PNG\r\n\032\n')

for program in carvell vistrane; do
    page=$work/$program.1
    gzip -dc "$root/usr/share/man/man1/$program.1.gz" >"$page"
    render_page "$page" --warnings=w -E UTF-8 -Tutf8 -Z >/dev/null 2>"$work/warnings"
    check "man renders the $program page without warnings" test ! -s "$work/warnings"
    cat "$work/warnings"
    check "its name line names $program" grep -q "^$program \\\\- " "$page"
    render_page "$page" | options_in >"$work/$program.page_options"
    "$root/usr/bin/$program" --help | options_in >"$work/$program.help_options"
    check "$program --help lists options" test "$(wc -l <"$work/$program.help_options")" -ge 5
    check "the $program page names exactly the options its --help lists" \
        diff "$work/$program.help_options" "$work/$program.page_options"
    for section in SYNOPSIS OPTIONS "EXIT STATUS" FILES EXAMPLES; do
        check "the $program page has $section" grep -q "^\\.SH \"\\?$section\"\\?\$" "$page"
    done
done

lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; status=$?
cat "$work/lintian"
check "lintian runs and finds no error" test $status -eq 0
check "and lists none" bash -c "! grep -q '^E:' '$work/lintian'"

finish
