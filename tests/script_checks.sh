# Shared by the command-line test scripts: a scratch directory removed on exit, and
# check, which counts a named expectation as passed or failed, and unreachable_display,
# a display that nothing answers at. A script ends with
# finish, which prints the tally and fails when any check did.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # description, then a command that must succeed
    local what=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAILED: $what"; failed=$((failed + 1)); fi
}
finish() {
    echo "$passed passed, $failed failed"
    test $failed -eq 0
}
unreachable_display() { # an X display number no server listens at, such as :4711
    local number=4711
    while [ -e "/tmp/.X11-unix/X$number" ] || grep -q "@/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null; do
        number=$((number + 1))
    done
    echo ":$number"
}
