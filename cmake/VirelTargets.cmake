# Shared compile settings and the helpers every layer's CMakeLists uses.

add_library(virel_build_settings INTERFACE)
target_include_directories(virel_build_settings INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(virel_build_settings INTERFACE
  -Wall -Wextra
  $<$<BOOL:${VIREL_WERROR}>:-Werror>
  # 128-bit compare-and-swap must be the cmpxchg16b instruction, never a lock inside libatomic.
  $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:-mcx16>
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
# does not say what it holds.
function(virel_add_library name)
  cmake_parse_arguments(ARG "" "REGISTRATION" "DEPENDS;TEST_DEPENDS;SYSTEM_LIBS;EXTRA_SOURCES;EXCLUDE" ${ARGN})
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

  if(VIREL_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
    file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    file(GLOB _test_folders LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*)
    foreach(_test_folder IN LISTS _test_folders)
      get_filename_component(_mirrored ${_test_folder} NAME)
      if(IS_DIRECTORY ${_test_folder} AND IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_mirrored})
        file(GLOB_RECURSE _folder_tests CONFIGURE_DEPENDS ${_test_folder}/*.cpp)
        list(FILTER _tests EXCLUDE REGEX "/Tests/${_mirrored}/")
        if(_folder_tests)
          virel_add_test_executable(${name}_${_mirrored}_tests SOURCES ${_folder_tests}
                                    LIBRARIES ${name} ${ARG_TEST_DEPENDS})
        endif()
      endif()
    endforeach()
    if(_tests)
      virel_add_test_executable(${name}_tests SOURCES ${_tests} LIBRARIES ${name} ${ARG_TEST_DEPENDS})
    endif()
  endif()
endfunction()

# virel_add_test_executable(<target> SOURCES <files> LIBRARIES <libraries>): a GoogleTest
# executable of the sources on the libraries, the shared test main and GoogleTest, whose tests
# ctest runs. Most of a test source's compile time is the code of the GoogleTest and engine
# templates and inline functions it uses, emitted again in every source; compiled as one unit
# of up to VIREL_UNITY_BATCH sources, an executable emits each once. The sources of one
# executable must therefore not define file-local names (anonymous namespace, static) twice.
function(virel_add_test_executable target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} virel_testing GTest::gtest GTest::gmock)
  virel_register_linked_libraries(${target})
  if(VIREL_UNITY_BATCH GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VIREL_UNITY_BATCH})
    # GCC takes the sources included into a unit for headers, and would warn on every test
    # class derived from a fixture of a source's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# virel_register_linked_libraries(<executable>): generates the executable's
# RegisterLinkedLibraries(), which calls the registration function of every engine library
# the executable links directly (each registers the libraries below it). Call it after the
# executable's target_link_libraries.
function(virel_register_linked_libraries target)
  get_target_property(_linked ${target} LINK_LIBRARIES)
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
