#!/usr/bin/env bash
# scripts/check-layers on a small tree of three layers: it passes on the tree as made, and
# fails, naming the file and line, on each kind of fault planted into a copy.
set -uo pipefail
script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

make_tree() {
  local tree=$1
  mkdir -p "$tree/Runtime/Low/Tests" "$tree/Kits/kit" "$tree/Runtime/High/Tests"
  cat > "$tree/CMakeLists.txt" <<'LISTS'
set(VIREL_LAYERS
  Runtime/Low
  Kits/kit
  Runtime/High
)
LISTS
  printf '# The low layer.\nvirel_add_library(virel_low SYSTEM_LIBS lz4)\n' > "$tree/Runtime/Low/CMakeLists.txt"
  printf '# The kit.\n\n# Its longer story, after a blank line.\nvirel_add_library(virel_kit DEPENDS virel_low)\n' \
    > "$tree/Kits/kit/CMakeLists.txt"
  printf '# The high layer.\nvirel_add_library(virel_high DEPENDS virel_kit\n                  TEST_DEPENDS virel_low)\n' \
    > "$tree/Runtime/High/CMakeLists.txt"
  printf '#pragma once\n#include <cstdint>\n' > "$tree/Runtime/Low/Low.h"
  printf '#include "Runtime/Low/Low.h"\n' > "$tree/Runtime/Low/Low.cpp"
  printf '#include "Runtime/Low/Low.h"\n' > "$tree/Kits/kit/Kit.cpp"
  printf '#include "Kits/kit/Kit.h"\n#include "Runtime/High/High.h"\n' > "$tree/Runtime/High/High.cpp"
  printf '#include "Runtime/Low/Low.h"\n' > "$tree/Runtime/High/Tests/HighTests.cpp"
}

# expect [--list|--readme] <case> <status> <text> <tree>: check-layers (in that mode) on tree
# exits with status and, when text is not empty, prints it.
expect() {
  local mode=()
  case "$1" in --list | --readme) mode=("$1"); shift ;; esac
  local name=$1 status=$2 text=$3 tree=$4 output actual
  output=$("$script" "${mode[@]}" "$tree" 2>&1)
  actual=$?
  if [ "$actual" -ne "$status" ] || { [ -n "$text" ] && ! grep -qF -- "$text" <<< "$output"; }; then
    echo "FAILED $name: exit $actual (expected $status), output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

# plant <case> <command...>: a fresh copy of the tree with the command run inside it.
plant() {
  local tree="$work/$1"
  make_tree "$tree"
  (cd "$tree" && eval "$2")
  echo "$tree"
}

expect "layered tree passes" 0 "3 layers in order" "$(plant clean true)"
expect "upward include from a source" 1 \
  'Runtime/Low/Low.cpp:2: includes "Runtime/High/High.h" of the later layer Runtime/High from Runtime/Low' \
  "$(plant upward 'echo "#include \"Runtime/High/High.h\"" >> Runtime/Low/Low.cpp')"
expect "upward include from a test" 1 'Runtime/Low/Tests/LowTests.cpp:1: includes "Kits/kit/Kit.h" of the later layer' \
  "$(plant upward-test 'echo "#include \"Kits/kit/Kit.h\"" > Runtime/Low/Tests/LowTests.cpp')"
expect "include of a folder outside the list" 1 \
  'Kits/kit/Kit.cpp:2: includes "Runtime/Other/Other.h": Runtime/Other is not a layer' \
  "$(plant unlisted 'echo "#include \"Runtime/Other/Other.h\"" >> Kits/kit/Kit.cpp')"
expect "library folder missing from the list" 1 'Runtime/Extra is a library but not in VIREL_LAYERS' \
  "$(plant unlisted-library 'mkdir -p Runtime/Extra && echo "virel_add_library(virel_extra)" > Runtime/Extra/CMakeLists.txt')"
expect "managed library folder missing from the list" 1 'Managed/Extra is a library but not in VIREL_LAYERS' \
  "$(plant unlisted-managed 'mkdir -p Managed/Extra && echo "virel_add_library(virel_managedextra)" > Managed/Extra/CMakeLists.txt')"
expect "library nested inside a layer" 1 'Runtime/High/Inner/CMakeLists.txt:1: a library inside the layer Runtime/High' \
  "$(plant nested 'mkdir -p Runtime/High/Inner && echo "virel_add_library(virel_inner)" > Runtime/High/Inner/CMakeLists.txt')"
expect "DEPENDS missing an included layer" 1 'DEPENDS of virel_high is [virel_kit]; its sources include [virel_kit virel_low]' \
  "$(plant depends 'echo "#include \"Runtime/Low/Low.h\"" >> Runtime/High/High.cpp')"
expect "TEST_DEPENDS naming a layer the tests do not include" 1 \
  'TEST_DEPENDS of virel_high is [virel_low]; only its tests include []' \
  "$(plant test-depends 'rm Runtime/High/Tests/HighTests.cpp')"

# A layer folder deeper than two levels, above the others.
deep='sed -i "s|^  Runtime/High\$|&\n  artifacts/generated/common/runtime|" CMakeLists.txt &&
  mkdir -p artifacts/generated/common/runtime &&
  printf "# The bindings.\nvirel_add_library(virel_bindings REGISTRATION Bindings DEPENDS virel_high)\n" > artifacts/generated/common/runtime/CMakeLists.txt &&
  printf "#include \"Runtime/High/High.h\"\n" > artifacts/generated/common/runtime/Bindings.cpp'
expect "deeper layer folder passes" 0 "4 layers in order" "$(plant deep "$deep")"
expect "upward include of a deeper layer folder" 1 \
  'Runtime/High/High.cpp:3: includes "artifacts/generated/common/runtime/Bindings.h" of the later layer artifacts/generated/common/runtime from Runtime/High' \
  "$(plant deep-upward "$deep"' && echo "#include \"artifacts/generated/common/runtime/Bindings.h\"" >> Runtime/High/High.cpp')"
expect "include of an unlisted folder under artifacts" 1 \
  'Runtime/High/High.cpp:3: includes "artifacts/other/Thing.h": artifacts/other is not a layer' \
  "$(plant artifacts-unlisted 'echo "#include \"artifacts/other/Thing.h\"" >> Runtime/High/High.cpp')"

# A tool is a layer above the others; nothing below may include it.
tool='sed -i "s|^  Runtime/High\$|&\n  Tools/Builder|" CMakeLists.txt && mkdir -p Tools/Builder &&
  printf "# The builder.\nvirel_add_library(virel_builder DEPENDS virel_high)\n" > Tools/Builder/CMakeLists.txt &&
  printf "#include \"Runtime/High/High.h\"\n" > Tools/Builder/Builder.cpp'
expect "tool layer passes" 0 "4 layers in order" "$(plant tool "$tool")"
expect "include of a tool from a lower layer" 1 \
  'Runtime/High/High.cpp:3: includes "Tools/Builder/Builder.h" of the later layer Tools/Builder from Runtime/High' \
  "$(plant tool-upward "$tool"' && echo "#include \"Tools/Builder/Builder.h\"" >> Runtime/High/High.cpp')"
expect "tool library folder missing from the list" 1 'Tools/Extra is a library but not in VIREL_LAYERS' \
  "$(plant unlisted-tool 'mkdir -p Tools/Extra && echo "virel_add_library(virel_extra)" > Tools/Extra/CMakeLists.txt')"

# A folder under Modules/ is a layer like one under Runtime/: listed, ordered and depended on.
module='sed -i "s|^  Runtime/High\$|&\n  Modules/Sound|" CMakeLists.txt && mkdir -p Modules/Sound &&
  printf "# The sound.\nvirel_add_library(virel_sound DEPENDS virel_high)\n" > Modules/Sound/CMakeLists.txt &&
  printf "#include \"Runtime/High/High.h\"\n" > Modules/Sound/Sound.cpp'
expect "module layer passes" 0 "4 layers in order" "$(plant module "$module")"
expect "include of a module from a lower layer" 1 \
  'Runtime/High/High.cpp:3: includes "Modules/Sound/Sound.h" of the later layer Modules/Sound from Runtime/High' \
  "$(plant module-upward "$module"' && echo "#include \"Modules/Sound/Sound.h\"" >> Runtime/High/High.cpp')"
expect "module library folder missing from the list" 1 'Modules/Extra is a library but not in VIREL_LAYERS' \
  "$(plant unlisted-module 'mkdir -p Modules/Extra && echo "virel_add_library(virel_extra)" > Modules/Extra/CMakeLists.txt')"
expect "include of an unlisted module folder" 1 \
  'Runtime/High/High.cpp:3: includes "Modules/Other/Other.h": Modules/Other is not a layer' \
  "$(plant module-unlisted 'echo "#include \"Modules/Other/Other.h\"" >> Runtime/High/High.cpp')"
expect "DEPENDS of a module missing an included layer" 1 \
  'DEPENDS of virel_sound is [virel_high]; its sources include [virel_high virel_low]' \
  "$(plant module-depends "$module"' && echo "#include \"Runtime/Low/Low.h\"" >> Modules/Sound/Sound.cpp')"

# The shell's folder is a layer above the engine: its includes are checked, and nothing below
# may include it.
shell='sed -i "s|^  Runtime/High\$|&\n  Classes|" CMakeLists.txt && mkdir -p Classes &&
  printf "# The shell.\nvirel_add_library(virel_shell DEPENDS virel_high)\n" > Classes/CMakeLists.txt &&
  printf "#include \"Runtime/High/High.h\"\n" > Classes/Shell.cpp'
expect "shell layer passes" 0 "4 layers in order" "$(plant shell "$shell")"
expect "include of the shell from a lower layer" 1 \
  'Runtime/High/High.cpp:3: includes "Classes/Shell.h" of the later layer Classes from Runtime/High' \
  "$(plant shell-upward "$shell"' && echo "#include \"Classes/Shell.h\"" >> Runtime/High/High.cpp')"
expect "DEPENDS of the shell missing an included layer" 1 \
  'DEPENDS of virel_shell is [virel_high]; its sources include [virel_high virel_low]' \
  "$(plant shell-depends "$shell"' && echo "#include \"Runtime/Low/Low.h\"" >> Classes/Shell.cpp')"

# Back ends: two sibling folders inside the lowest layer, entered from its creation file, used by
# the platform layer above and tested from their Tests/ folders of the same names.
back_ends='sed -i "s|^  Runtime/High\$|&\n  Runtime/Platform|" CMakeLists.txt &&
  printf "set(VIREL_BACK_ENDS\n  Runtime/Low/gl\n  Runtime/Low/mtl\n)\nset(VIREL_BACK_END_ENTRIES\n  Runtime/Low/CreateDevice.cpp\n)\nset(VIREL_BACK_END_USERS\n  Runtime/Platform\n)\n" >> CMakeLists.txt &&
  mkdir -p Runtime/Low/gl Runtime/Low/mtl Runtime/Low/Tests/gl Runtime/Platform &&
  printf "#pragma once\n" > Runtime/Low/gl/DeviceGL.h && printf "#pragma once\n" > Runtime/Low/mtl/DeviceMtl.h &&
  printf "#include \"Runtime/Low/gl/DeviceGL.h\"\n#include \"Runtime/Low/Low.h\"\n" > Runtime/Low/gl/DeviceGL.cpp &&
  printf "#include \"Runtime/Low/gl/DeviceGL.h\"\n#include \"Runtime/Low/mtl/DeviceMtl.h\"\n" > Runtime/Low/CreateDevice.cpp &&
  printf "#include \"Runtime/Low/gl/DeviceGL.h\"\n" > Runtime/Low/Tests/gl/DeviceGLTests.cpp &&
  printf "# The platform.\nvirel_add_library(virel_platform DEPENDS virel_low)\n" > Runtime/Platform/CMakeLists.txt &&
  printf "#include \"Runtime/Low/gl/DeviceGL.h\"\n" > Runtime/Platform/Platform.cpp'
expect "back ends used as allowed pass" 0 "4 layers in order" "$(plant back-ends "$back_ends")"
expect "include between sibling back ends" 1 \
  'Runtime/Low/mtl/DeviceMtl.cpp:1: includes "Runtime/Low/gl/DeviceGL.h" of the back end Runtime/Low/gl from its sibling back end Runtime/Low/mtl' \
  "$(plant sibling "$back_ends"' && echo "#include \"Runtime/Low/gl/DeviceGL.h\"" > Runtime/Low/mtl/DeviceMtl.cpp')"
expect "include of a sibling back end from a back end's tests" 1 \
  'Runtime/Low/Tests/gl/DeviceGLTests.cpp:2: includes "Runtime/Low/mtl/DeviceMtl.h" of the back end Runtime/Low/mtl from its sibling back end Runtime/Low/gl' \
  "$(plant sibling-test "$back_ends"' && echo "#include \"Runtime/Low/mtl/DeviceMtl.h\"" >> Runtime/Low/Tests/gl/DeviceGLTests.cpp')"
expect "include of a back end from its layer outside creation and registration" 1 \
  'Runtime/Low/Low.cpp:2: includes "Runtime/Low/gl/DeviceGL.h" of the back end Runtime/Low/gl outside device creation and registration' \
  "$(plant back-end-base "$back_ends"' && echo "#include \"Runtime/Low/gl/DeviceGL.h\"" >> Runtime/Low/Low.cpp')"
expect "include of a back end from the layer's other tests" 1 \
  'Runtime/Low/Tests/LowTests.cpp:1: includes "Runtime/Low/mtl/DeviceMtl.h" of the back end Runtime/Low/mtl outside device creation and registration' \
  "$(plant back-end-base-test "$back_ends"' && echo "#include \"Runtime/Low/mtl/DeviceMtl.h\"" > Runtime/Low/Tests/LowTests.cpp')"
expect "include of a back end from a layer that is not a user" 1 \
  'Runtime/High/High.cpp:3: includes "Runtime/Low/gl/DeviceGL.h" of the back end Runtime/Low/gl from Runtime/High, which is not a back-end user' \
  "$(plant back-end-other "$back_ends"' && echo "#include \"Runtime/Low/gl/DeviceGL.h\"" >> Runtime/High/High.cpp')"

# Test support: a layer's Testing/ folder is what other layers' tests, benchmarks and fuzzers
# share, reached as <library>_testing; its Tests/ folder is its own tests, which nothing else
# includes or compiles.
support='mkdir -p Kits/kit/Testing && printf "#pragma once\n" > Kits/kit/Testing/KitSupport.h &&
  echo "#include \"Kits/kit/Testing/KitSupport.h\"" >> Runtime/High/Tests/HighTests.cpp &&
  sed -i "s/TEST_DEPENDS virel_low)/TEST_DEPENDS virel_low virel_kit_testing)/" Runtime/High/CMakeLists.txt'
expect "test support reached through its library passes" 0 "3 layers in order" "$(plant support "$support")"
expect "test support named by its layer's library" 1 \
  'TEST_DEPENDS of virel_high is [virel_kit virel_low]; only its tests include [virel_kit_testing virel_low]' \
  "$(plant support-library "$support"' && sed -i "s/virel_kit_testing/virel_kit/" Runtime/High/CMakeLists.txt')"
expect "test support library missing" 1 \
  'TEST_DEPENDS of virel_high is [virel_low]; only its tests include [virel_kit_testing virel_low]' \
  "$(plant support-missing "$support"' && sed -i "s/ virel_kit_testing//" Runtime/High/CMakeLists.txt')"
expect "the lowest layer's test support comes with its library" 0 "3 layers in order" \
  "$(plant support-lowest 'mkdir -p Runtime/Low/Testing && printf "#pragma once\n" > Runtime/Low/Testing/LowSupport.h &&
    echo "#include \"Runtime/Low/Testing/LowSupport.h\"" > Runtime/High/Tests/HighTests.cpp')"
expect "test support from an engine source" 1 \
  'Runtime/High/High.cpp:3: includes "Kits/kit/Testing/KitSupport.h", test support, from an engine source of Runtime/High' \
  "$(plant support-engine "$support"' && echo "#include \"Kits/kit/Testing/KitSupport.h\"" >> Runtime/High/High.cpp')"
expect "include of another layer's tests" 1 \
  'Runtime/High/Tests/HighTests.cpp:1: includes "Runtime/Low/Tests/LowTestSupport.h" of the tests of Runtime/Low; what other layers share belongs in Runtime/Low/Testing/' \
  "$(plant other-tests 'echo "#include \"Runtime/Low/Tests/LowTestSupport.h\"" > Runtime/High/Tests/HighTests.cpp')"
expect "include of the layer's own tests from its test support" 1 \
  'Kits/kit/Testing/KitSupport.h:2: includes "Kits/kit/Tests/KitFixture.h" of the layer'"'"'s tests from its test support' \
  "$(plant support-own-tests "$support"' && echo "#include \"Kits/kit/Tests/KitFixture.h\"" >> Kits/kit/Testing/KitSupport.h')"
expect "include of a layer's tests from a benchmark" 1 \
  'bench/LowBenchmark.cpp:1: includes "Runtime/Low/Tests/LowTestSupport.h" of the tests of Runtime/Low' \
  "$(plant bench-tests 'mkdir -p bench && echo "#include \"Runtime/Low/Tests/LowTestSupport.h\"" > bench/LowBenchmark.cpp')"
expect "CMake path into another layer's tests" 1 \
  'Runtime/High/CMakeLists.txt:4: a path into Runtime/Low/Tests/; link the layer'"'"'s test support library (virel_low_testing) instead' \
  "$(plant cmake-tests 'echo "target_sources(virel_high_tests PRIVATE \${PROJECT_SOURCE_DIR}/Runtime/Low/Tests/LowWriter.cpp)" >> Runtime/High/CMakeLists.txt')"
expect "fuzzer build path into a layer's tests" 1 \
  'fuzz/CMakeLists.txt:1: a path into Runtime/Low/Tests/' \
  "$(plant fuzz-cmake-tests 'mkdir -p fuzz && echo "add_executable(seeds Seeds.cpp \${PROJECT_SOURCE_DIR}/Runtime/Low/Tests/LowWriter.cpp)" > fuzz/CMakeLists.txt')"
expect "a layer's own tests and comments in its build file pass" 0 "3 layers in order" \
  "$(plant cmake-own-tests 'printf "# Not Runtime/Low/Tests/LowWriter.cpp.\ntarget_compile_definitions(virel_high_tests PRIVATE F=\"\${PROJECT_SOURCE_DIR}/Runtime/High/Tests/fixtures\")\n" >> Runtime/High/CMakeLists.txt')"

# Sources over 1,500 lines, wherever they lie: engine, tests and fuzz targets alike.
long_file='awk "BEGIN { for (i = 0; i < $2; ++i) print \"// line\" }" > $1'
expect "source of 1500 lines passes" 0 "3 layers in order" \
  "$(plant long-limit "f() { $long_file; } && f Runtime/Low/Low.cpp 1500 && mkdir -p fuzz && f fuzz/Seeds.cpp 1500")"
expect "engine source over 1500 lines" 1 'Runtime/Low/Low.h:1501: 1501 lines, over 1500; split it by concern' \
  "$(plant long-source "f() { $long_file; } && f Runtime/Low/Low.h 1501")"
expect "test source over 1500 lines" 1 'Runtime/High/Tests/HighTests.cpp:1501: 2000 lines, over 1500' \
  "$(plant long-test "f() { $long_file; } && f Runtime/High/Tests/HighTests.cpp 2000")"
expect "fuzz source over 1500 lines" 1 'fuzz/Seeds.cpp:1501: 1501 lines, over 1500' \
  "$(plant long-fuzz "f() { $long_file; } && mkdir -p fuzz && f fuzz/Seeds.cpp 1501")"

# Each layer's CMakeLists.txt opens with a one-line comment saying what the layer is; --list
# prints those lines in layer order, and --readme holds README.md's copy of the list to them.
expect "layer without its one-line comment" 1 \
  'Runtime/High/CMakeLists.txt:1: does not start with a one-line comment saying what the layer is' \
  "$(plant no-comment 'sed -i 1d Runtime/High/CMakeLists.txt')"
expect "layer whose first comment runs on" 1 \
  'Runtime/Low/CMakeLists.txt:1: does not start with a one-line comment saying what the layer is' \
  "$(plant long-comment 'sed -i "1a # and so on." Runtime/Low/CMakeLists.txt')"
expect --list "list of a layer without its comment" 1 'Kits/kit/CMakeLists.txt:1: does not start with a one-line comment' \
  "$(plant list-no-comment 'sed -i 1d Kits/kit/CMakeLists.txt')"
listed=$("$script" --list "$(plant list true)" 2>&1)
wanted='- `Runtime/Low`: The low layer.
- `Kits/kit`: The kit.
- `Runtime/High`: The high layer.'
if [ "$listed" = "$wanted" ]; then
  echo "ok list in layer order"
else
  echo "FAILED list in layer order:"
  echo "$listed"
  failures=$((failures + 1))
fi

readme='printf "# Tree\n\n<!-- layers: scripts/check-layers --list -->\n%s\n<!-- end of layers -->\n\nMore.\n" "$('"$script"' --list .)" > README.md'
expect --readme "README list as printed passes" 0 "matches the 3 layers" "$(plant readme "$readme")"
expect --readme "README list with a stale line" 1 \
  'README.md:5: the layer list has "- `Kits/kit`: The old kit." where scripts/check-layers --list prints "- `Kits/kit`: The kit."' \
  "$(plant readme-stale "$readme"' && sed -i "s/The kit\./The old kit./" README.md')"
expect --readme "README list after a layer's comment changed" 1 \
  'README.md:6: the layer list has "- `Runtime/High`: The high layer." where scripts/check-layers --list prints "- `Runtime/High`: The top layer."' \
  "$(plant readme-comment "$readme"' && sed -i "1s/high/top/" Runtime/High/CMakeLists.txt')"
expect --readme "README list missing a layer" 1 'README.md:6: the layer list ends before "- `Runtime/High`: The high layer."' \
  "$(plant readme-short "$readme"' && sed -i "/Runtime\/High/d" README.md')"
expect --readme "README list with a layer too many" 1 'README.md:7: the layer list goes on past its 3 layers' \
  "$(plant readme-long "$readme"' && sed -i "s/^<!-- end of layers -->/- \`Runtime\/Gone\`: Gone.\n&/" README.md')"
expect --readme "README without the list" 1 'README.md:1: no line "<!-- layers: scripts/check-layers --list -->"' \
  "$(plant readme-none 'echo "# Tree" > README.md')"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
