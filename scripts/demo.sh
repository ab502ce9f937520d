#!/usr/bin/env bash
# Installs what is needed, builds the suite and runs the upload tester on the
# sample setup in examples/ (a sample configuration and a sample upload).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

scripts/setup.sh build

demo=$(mktemp -d /tmp/kavdemo.XXXXXX)
trap 'rm -rf "$demo"' EXIT
cp -r examples/sample/. "$demo/"
cd "$demo"
set +e
"$top/build/bin/kavtest" kav.cfg 1 upload/SAMPLE.TXT UPLOAD
echo "kavtest exit code: $?"
