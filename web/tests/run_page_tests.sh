#!/usr/bin/env bash
# Runs one of the page's node test files: the arithmetic alone needs node; the browser
# tests also need Debian's chromium and puppeteer-core (scripts/install-deps test
# installs both), some also the node modules that NEEDS_MODULES names. Where they are
# missing the test is skipped (status 77), saying why.
set -u
test_file=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v node >/dev/null; then
    echo "skipped: node is not installed (scripts/install-deps test)"
    exit 77
fi
if [ "${NEEDS_BROWSER:-0}" = 1 ]; then
    if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ] || [ ! -d "$root/node_modules/puppeteer-core" ]; then
        echo "skipped: chromium or puppeteer-core is not installed (scripts/install-deps test)"
        exit 77
    fi
fi
for module in ${NEEDS_MODULES:-}; do
    if [ ! -d "$root/node_modules/$module" ]; then
        echo "skipped: the node module $module is not installed (scripts/install-deps test)"
        exit 77
    fi
done
exec node --test "$root/web/tests/$test_file"
