#!/usr/bin/env bash
# cmake/VirelAddTestGroups.cmake on the listing of a stand-in test executable: one ctest test a
# suite, with every enabled test of the suite by its full name, the settings' properties, and
# none of the disabled tests; a listing it cannot read wholly, or an executable that fails to
# list, fails the script naming the executable.
set -uo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/cmake/VirelAddTestGroups.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $1"; failures=$((failures + 1)); }

# The listing GoogleTest prints: a typed suite and parameters with comments holding brackets and
# semicolons, an instantiation prefix, disabled tests and a disabled suite.
cat > "$work/listing" <<'LISTING'
Plain.
  First
  Second
  DISABLED_Third
Typed/0.  # TypeParam = std::pair<int; [2]>
  Works
Modes/Image.
  Draws/GLES  # GetParam() = [GLES; direct]
  Draws/Metal  # GetParam() = [Metal; direct]
DISABLED_Off.
  Never
LISTING
printf '#!/bin/sh\ncat "%s"\n' "$work/listing" > "$work/tests"
chmod +x "$work/tests"
printf 'set(TIMEOUT 1800)\nset(WORKING_DIRECTORY [==[%s]==])\nset(PROPERTIES [==[FIXTURES_REQUIRED;data;ENVIRONMENT;DATA=/a b]==])\n' \
  "$work" > "$work/settings.cmake"

run() { cmake -D TEST_EXECUTABLE="$work/tests" -D OUTPUT="$work/out.cmake" -D SETTINGS="$work/settings.cmake" \
          -P "$script" > "$work/log" 2>&1; }
if ! run; then
  fail "the listing was refused: $(cat "$work/log")"
else
  out=$(cat "$work/out.cmake")
  expect() { grep -qF -- "$1" <<<"$out" || fail "no '$1' in:
$out"; }
  expect "add_test([==[Plain]==] [==[$work/tests]==] [==[--gtest_filter=Plain.First:Plain.Second]==])"
  expect "add_test([==[Typed/0]==] [==[$work/tests]==] [==[--gtest_filter=Typed/0.Works]==])"
  expect "[==[--gtest_filter=Modes/Image.Draws/GLES:Modes/Image.Draws/Metal]==])"
  expect "TIMEOUT 1800 FIXTURES_REQUIRED [==[data]==] ENVIRONMENT [==[DATA=/a b]==])"
  [ "$(grep -c '^add_test' <<<"$out")" = 3 ] || fail "not three suites in:
$out"
  grep -q "Third\|Never" <<<"$out" && fail "a disabled test is run:
$out"
fi

# A test line the script does not read (a space inside the name) is not left out quietly.
printf 'Plain.\n  First\n  Sec ond\n' > "$work/listing"
run && fail "a listing read only in part was taken"
grep -q "listed 2 tests, of which 1 were read" "$work/log" || fail "the partial read is not named: $(cat "$work/log")"

# An executable that cannot list its tests.
printf '#!/bin/sh\necho broken >&2\nexit 3\n' > "$work/tests"
run && fail "a failed listing was taken"
grep -q "$work/tests --gtest_list_tests failed (3)" "$work/log" || fail "the failed listing is not named: $(cat "$work/log")"

[ "$failures" = 0 ] && echo "AddTestGroupsTest: passed"
exit $((failures > 0))
