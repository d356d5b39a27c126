# Shared compile settings and the helpers every layer's CMakeLists uses.

add_library(virel_build_settings INTERFACE)
target_include_directories(virel_build_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(virel_build_settings INTERFACE
  -Wall -Wextra
  $<$<BOOL:${VIREL_WERROR}>:-Werror>
  # 128-bit compare-and-swap must be the cmpxchg16b instruction, never a lock inside libatomic.
  $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:-mcx16>
  # The code reaches objects through pointers of other types, which type-based alias analysis
  # would let the optimizer reorder: the job queues link their entries as AtomicNode
  # (Runtime/Core/Jobs/JobGroup.h), 128-bit atomic words are read as Word128
  # (Runtime/Core/Threads/AtomicOps.h), the threaded device hands its state records out as the
  # cached-state types (Runtime/GfxDevice/threaded/GfxDeviceClient.h), and managed objects' fields
  # are read at offsets into their memory; -O2 -fstrict-aliasing -Wstrict-aliasing=1 flags some
  # 450 places in 157 engine sources.
  -fno-strict-aliasing
)
find_package(Threads REQUIRED)
target_link_libraries(virel_build_settings INTERFACE Threads::Threads ${CMAKE_DL_LIBS})

# lld (Debian's lld, in scripts/packages.txt) links the large sanitized test executables in half
# the CPU time of the default linker; the default one links where it is missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VIREL_HAVE_LLD)
if(VIREL_HAVE_LLD)
  target_link_options(virel_build_settings INTERFACE -fuse-ld=lld)
endif()

if(VIREL_SANITIZE)
  string(REPLACE ";" "," _virel_san "${VIREL_SANITIZE}")
  target_compile_options(virel_build_settings INTERFACE -fsanitize=${_virel_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(virel_build_settings INTERFACE -fsanitize=${_virel_san})
  # Every sanitized test executable links the whole engine statically: position-dependent
  # executables need no dynamic relocations for it, and compressed debug sections keep their
  # debug information a third of its size, so a test build takes about a third less disk.
  target_link_options(virel_build_settings INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie> -Wl,--compress-debug-sections=zlib)
endif()

# The LZMA SDK's encoder as Debian ships it, for the tests, tools and benchmarks that write
# LZMA data (single-threaded build; its warnings are not ours to fix).
add_library(virel_lzma_encoder STATIC EXCLUDE_FROM_ALL /usr/include/lzma/LzmaEnc.c /usr/include/lzma/LzFind.c)
target_compile_options(virel_lzma_encoder PRIVATE -w)
target_compile_definitions(virel_lzma_encoder PUBLIC _7ZIP_ST)

# virel_add_library(<name> DEPENDS <libraries> TEST_DEPENDS <libraries> ...): one static
# library from every source of the layer's directory (its Tests/ and Testing/ folders and the
# EXCLUDE files left out), and one test executable from the Tests/ folder. A Tests/ subfolder
# named like a source subfolder (Tests/opengles/ for opengles/) holds that subfolder's tests and
# builds into an executable of its own, <name>_<subfolder>_tests; <name>_tests gets the rest. DEPENDS names the
# libraries the layer's own sources include, TEST_DEPENDS those only its tests include;
# scripts/check-layers holds both lists to the includes. REGISTRATION <Name> names the
# registration (Register<Name>Library() in <layer>/<Name>Library.h) of a layer whose folder name
# does not say what it holds. TEST_BATCH and TESTS_ALONE (paths from the layer's folder) go to
# virel_add_test_executable as BATCH and ALONE, TESTS_LONG (GoogleTest filter patterns) as LONG.
# TESTS_APART (paths from the layer's folder, sources or whole Tests/ subfolders) are test sources
# left out of the test executables, for the layer to build and run its own way. TEST_PROPERTIES
# (ctest property and value pairs) go to every test of the layer's test executables as PROPERTIES.
#
# The layer's Testing/ folder holds the test support that other layers' tests, the benchmarks and
# the fuzzers share; it builds into <name>_testing (a static library of its sources, an interface
# library where it has headers only), which links the layer's library and its TEST_DEPENDS, and
# which every test executable of the layer links. A higher layer's tests reach it by naming it in
# their TEST_DEPENDS, benchmarks and fuzzers by linking it. TESTING_BY_HAND leaves the Testing/
# folder to the layer's own CMakeLists (the core's, whose test main virel_testing every test
# executable links).
function(virel_add_library name)
  cmake_parse_arguments(ARG "TESTING_BY_HAND" "REGISTRATION;TEST_BATCH"
                        "DEPENDS;TEST_DEPENDS;SYSTEM_LIBS;EXTRA_SOURCES;EXCLUDE;TESTS_ALONE;TESTS_APART;TESTS_LONG;TEST_PROPERTIES"
                        ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER _sources EXCLUDE REGEX "/(Tests|Testing)/")
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  add_library(${name} STATIC ${_sources} ${ARG_EXTRA_SOURCES})
  target_link_libraries(${name} PUBLIC virel_build_settings ${ARG_DEPENDS} ${ARG_SYSTEM_LIBS})

  # The library's registration function: Register<Folder>Library() in <layer>/<Folder>Library.h.
  file(RELATIVE_PATH _layer ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(_folder ${_layer} NAME)
  if(ARG_REGISTRATION)
    set(_folder ${ARG_REGISTRATION})
  endif()
  string(SUBSTRING ${_folder} 0 1 _first)
  string(SUBSTRING ${_folder} 1 -1 _rest)
  string(TOUPPER ${_first} _first)
  set_property(GLOBAL PROPERTY VIREL_REGISTRATION_${name} "${_layer}/${_first}${_rest}Library.h;Register${_first}${_rest}Library")
  set_property(GLOBAL APPEND PROPERTY VIREL_LAYER_LIBRARIES ${name})

  set(_testing "")
  if((VIREL_TESTS OR VIREL_BENCHMARKS OR VIREL_FUZZ) AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Testing
     AND NOT ARG_TESTING_BY_HAND)
    set(_testing ${name}_testing)
    file(GLOB_RECURSE _testing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Testing/*.cpp)
    if(_testing_sources)
      # Built only where a test, benchmark or fuzzer links it.
      add_library(${_testing} STATIC EXCLUDE_FROM_ALL ${_testing_sources})
      target_link_libraries(${_testing} PUBLIC ${name} ${ARG_TEST_DEPENDS})
      if(TARGET GTest::gtest)
        target_link_libraries(${_testing} PUBLIC GTest::gtest)
      endif()
    else()
      add_library(${_testing} INTERFACE)
      target_link_libraries(${_testing} INTERFACE ${name} ${ARG_TEST_DEPENDS})
    endif()
  endif()

  if(VIREL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    foreach(_apart IN LISTS ARG_TESTS_APART)
      if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_apart})
        list(FILTER _tests EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${_apart}/")
      else()
        list(REMOVE_ITEM _tests ${CMAKE_CURRENT_SOURCE_DIR}/${_apart})
      endif()
    endforeach()
    file(GLOB _test_folders LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*)
    set(_alone "")
    foreach(_source IN LISTS ARG_TESTS_ALONE)
      list(APPEND _alone ${CMAKE_CURRENT_SOURCE_DIR}/${_source})
    endforeach()
    foreach(_test_folder IN LISTS _test_folders)
      get_filename_component(_mirrored ${_test_folder} NAME)
      if(IS_DIRECTORY ${_test_folder} AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_mirrored})
        file(GLOB_RECURSE _folder_tests CONFIGURE_DEPENDS ${_test_folder}/*.cpp)
        list(FILTER _tests EXCLUDE REGEX "/Tests/${_mirrored}/")
        if(_folder_tests)
          virel_add_test_executable(${name}_${_mirrored}_tests SOURCES ${_folder_tests}
                                    LIBRARIES ${name} ${_testing} ${ARG_TEST_DEPENDS} BATCH ${ARG_TEST_BATCH}
                                    ALONE ${_alone}
                                    LONG ${ARG_TESTS_LONG} PROPERTIES ${ARG_TEST_PROPERTIES})
        endif()
      endif()
    endforeach()
    if(_tests)
      virel_add_test_executable(${name}_tests SOURCES ${_tests} LIBRARIES ${name} ${_testing} ${ARG_TEST_DEPENDS}
                                BATCH ${ARG_TEST_BATCH} ALONE ${_alone} LONG ${ARG_TESTS_LONG}
                                PROPERTIES ${ARG_TEST_PROPERTIES})
    endif()
  endif()
endfunction()

# virel_add_test_executable(<target> SOURCES <files> LIBRARIES <libraries> [BATCH <n>]
# [ALONE <files>] [LONG <patterns>] [PROPERTIES <property value ...>]): a GoogleTest executable of the sources on the libraries, the shared test main
# and GoogleTest, whose tests ctest runs. Most of a test source's compile time is the code of the
# GoogleTest and engine templates and inline functions it uses, emitted again in every source; so
# the sources are compiled in batches of up to BATCH (VIREL_TEST_BATCH by default; 1 compiles each
# by itself), each batch one generated source that includes them, and the executable emits that
# code once a batch. The sources of one executable must therefore not define file-local names
# (anonymous namespace, static) twice; the ALONE sources, and sources added to the target later,
# are compiled by themselves. The tests LONG's GoogleTest filter patterns name (such as the runs
# of the whole player, or every program of every shader compiled) get VIREL_LONG_TEST_TIMEOUT
# instead of the five minutes of the others, which such a test overruns on a loaded two-core
# machine; either limit only stops a test that hangs. PROPERTIES are further ctest properties of
# every test (a fixture the tests require, say). With VIREL_TESTS_BY_SUITE each suite's tests but
# the long ones run as one ctest test, in one process; without it each test does.
function(virel_add_test_executable target)
  cmake_parse_arguments(ARG "" "BATCH" "SOURCES;LIBRARIES;ALONE;LONG;PROPERTIES" ${ARGN})
  set(_batch_size ${VIREL_TEST_BATCH})
  if(ARG_BATCH)
    set(_batch_size ${ARG_BATCH})
  endif()
  set(_compiled ${ARG_SOURCES})
  set(_batched OFF)
  if(_batch_size GREATER 1)
    set(_grouped ${ARG_SOURCES})
    if(ARG_ALONE)
      list(REMOVE_ITEM _grouped ${ARG_ALONE})
    endif()
    if(_grouped)
      list(REMOVE_ITEM _compiled ${_grouped})
    endif()
    list(LENGTH _grouped _total)
    set(_batch 0)
    set(_start 0)
    while(_start LESS _total)
      list(SUBLIST _grouped ${_start} ${_batch_size} _members)
      set(_content "")
      foreach(_source IN LISTS _members)
        string(APPEND _content "#include \"${_source}\"\n")
      endforeach()
      set(_batch_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_Batch${_batch}.cpp)
      file(CONFIGURE OUTPUT ${_batch_source} CONTENT "${_content}")
      list(APPEND _compiled ${_batch_source})
      math(EXPR _start "${_start} + ${_batch_size}")
      math(EXPR _batch "${_batch} + 1")
    endwhile()
    set(_batched ON)
  endif()
  add_executable(${target} ${_compiled})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} virel_testing GTest::gtest GTest::gmock)
  if(_batched)
    # GCC takes the sources included into a batch for headers, and would warn on every test
    # class derived from a fixture of a source's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  virel_register_linked_libraries(${target})
  set(_short "")
  if(ARG_LONG)
    list(JOIN ARG_LONG ":" _long)
    set(_short "-${_long}")
    # A cost above the others' starts the long tests first, so that the short ones fill the
    # cores round them rather than one long test ending the run alone.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${_long}"
                         PROPERTIES TIMEOUT ${VIREL_LONG_TEST_TIMEOUT} COST 100 ${ARG_PROPERTIES})
  endif()
  if(VIREL_TESTS_BY_SUITE)
    # One ctest test a suite (cmake/VirelAddTestGroups.cmake), listed once the executable links;
    # a suite's tests together may take what a long test takes.
    set(_settings ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_settings.cmake)
    set(_suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
    file(CONFIGURE OUTPUT ${_settings} CONTENT
         "set(TIMEOUT ${VIREL_LONG_TEST_TIMEOUT})\nset(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\nset(PROPERTIES [==[${ARG_PROPERTIES}]==])\n")
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}> -D OUTPUT=${_suites}
                               -D SETTINGS=${_settings} "-D TEST_FILTER=${_short}"
                               -P ${PROJECT_SOURCE_DIR}/cmake/VirelAddTestGroups.cmake
                       BYPRODUCTS ${_suites} VERBATIM)
    file(CONFIGURE OUTPUT ${_include} CONTENT
         "if(EXISTS [==[${_suites}]==])\n  include([==[${_suites}]==])\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
  elseif(ARG_LONG)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${_short}" PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${ARG_PROPERTIES})
  endif()
endfunction()

# virel_register_linked_libraries(<executable>): generates the executable's
# RegisterLinkedLibraries(), which calls the registration function of every engine library
# the executable links directly (each registers the libraries below it); a layer's test support
# library (<library>_testing) counts as its library. Call it after the executable's
# target_link_libraries.
function(virel_register_linked_libraries target)
  get_target_property(_linked ${target} LINK_LIBRARIES)
  list(TRANSFORM _linked REPLACE "_testing$" "")
  list(REMOVE_DUPLICATES _linked)
  set(_includes "#include \"Runtime/Core/Startup/LibraryRegistration.h\"\n")
  set(_calls "")
  foreach(_library IN LISTS _linked)
    get_property(_registration GLOBAL PROPERTY VIREL_REGISTRATION_${_library})
    if(_registration)
      list(GET _registration 0 _header)
      list(GET _registration 1 _function)
      string(APPEND _includes "#include \"${_header}\"\n")
      string(APPEND _calls "    ${_function}();\n")
    endif()
  endforeach()
  set(_source ${CMAKE_CURRENT_BINARY_DIR}/${target}_LinkedLibraries.cpp)
  file(CONFIGURE OUTPUT ${_source} CONTENT "${_includes}\nvoid RegisterLinkedLibraries()\n{\n${_calls}}\n")
  target_sources(${target} PRIVATE ${_source})
endfunction()
