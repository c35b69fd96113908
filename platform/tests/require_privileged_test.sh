#!/usr/bin/env bash
# A privileged test that cannot set itself up skips, and fails instead under
# TAMREL_REQUIRE_PRIVILEGED_TESTS=1. Checked on a real non-root child (CI runs
# as root, and permission checks do not stop root) with the stand-in TUN tests
# of the given test binary, which cannot make a network namespace as nobody.
# Usage: require_privileged_test.sh PLATFORM_TEST_BINARY
set -euo pipefail
filter='StandInTun.*'
variable=TAMREL_REQUIRE_PRIVILEGED_TESTS

# A copy nobody can run, wherever the build tree lives.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/tests"
chmod 755 "$work" "$work/tests"
cd "$work"
as_nobody=()
[ "$(id -u)" -ne 0 ] || as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)

failed=0
check() {  # WHAT EXPECTED_EXIT(0|nonzero) NEEDLE ENV...
  local what=$1 expected=$2 needle=$3 status=0
  shift 3
  local output
  output=$(env "$@" "${as_nobody[@]}" ./tests --gtest_filter="$filter" 2>&1) || status=$?
  if { [ "$expected" = 0 ] && [ "$status" -ne 0 ]; } || { [ "$expected" = nonzero ] && [ "$status" -eq 0 ]; } ||
    ! grep -qF -- "$needle" <<<"$output"; then
    echo "FAIL: $what: exit $status, wanted $expected and \"$needle\"" >&2
    echo "$output" >&2
    failed=1
  else
    echo "ok: $what (exit $status)"
  fi
}

check "without $variable the tests skip" 0 "[  SKIPPED ]" -u "$variable"
check "with $variable=0 the tests skip" 0 "[  SKIPPED ]" "$variable=0"
check "with $variable=1 the tests fail" nonzero "cannot set up a privileged test, and $variable=1" "$variable=1"
exit "$failed"
