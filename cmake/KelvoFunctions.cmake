# Project-wide compile settings, applied to every target through this interface library.
add_library(kelvo_options INTERFACE)
target_compile_options(kelvo_options INTERFACE -Wall -Wextra)
if(KELVO_WERROR)
  target_compile_options(kelvo_options INTERFACE -Werror)
endif()
target_include_directories(kelvo_options INTERFACE
  ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/src/host/umbrella)

if(KELVO_FUZZ)
  # libFuzzer exists for clang only. Every project target gets the coverage instrumentation
  # and the sanitizers; the libraries of the system stay uninstrumented.
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 14)
    message(FATAL_ERROR "KELVO_FUZZ needs clang 14 or later, e.g. CC=clang-14 CXX=clang++-14")
  endif()
  if(KELVO_SANITIZE)
    message(FATAL_ERROR "KELVO_FUZZ brings its own sanitizers; leave KELVO_SANITIZE empty")
  endif()
  target_compile_options(kelvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kelvo_options INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(kelvo_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()

# Instrumented builds of the optimised configurations compile at -O1 with line tables only:
# about half the compile time of -O2 -g, and the reports still name file and line.
if(KELVO_FUZZ OR KELVO_SANITIZE)
  target_compile_options(kelvo_options INTERFACE $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g1>)
endif()

if(KELVO_SANITIZE)
  if(KELVO_SANITIZE STREQUAL "thread")
    set(_kelvo_san -fsanitize=thread)
    # Headers of the system (Crypto++) use fences the thread sanitizer cannot see; GCC warns
    # about them, which must not fail a -Werror build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 11)
      target_compile_options(kelvo_options INTERFACE -Wno-error=tsan)
    endif()
  else()
    # Every report ends the run, and the standard library checks its own preconditions.
    set(_kelvo_san -fsanitize=${KELVO_SANITIZE} -fno-sanitize-recover=all)
    target_compile_definitions(kelvo_options INTERFACE _GLIBCXX_ASSERTIONS)
  endif()
  target_compile_options(kelvo_options INTERFACE ${_kelvo_san} -fno-omit-frame-pointer)
  target_link_options(kelvo_options INTERFACE ${_kelvo_san})
  target_compile_definitions(kelvo_options INTERFACE KELVO_SANITIZER="${KELVO_SANITIZE}")
endif()

# kelvo_host_library(<folder> [DEPS targets...])
# One shared library tzhost_<folder> from every source of src/host/<folder>/ (recursively).
function(kelvo_host_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/host/${folder}/*.cpp)
  set(_name tzhost_${folder})
  if(_src)
    add_library(${_name} SHARED ${_src})
    target_link_libraries(${_name} PUBLIC kelvo_options ${ARG_DEPS})
  else()
    add_library(${_name} INTERFACE)
    target_link_libraries(${_name} INTERFACE kelvo_options ${ARG_DEPS})
  endif()
endfunction()

# kelvo_plugin_layer(<folder> <all layer folders...>)
# The object library kelvoscan_<folder> (slashes become underscores) from every source of
# src/<folder>/, recursively, except the sub-folders that are layers of their own; its objects
# go into the plug-in library. The target names are kept in the global property
# KELVO_PLUGIN_LAYER_TARGETS, bottom to top.
function(kelvo_plugin_layer folder)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(other ${ARGN})
    string(FIND "${other}" "${folder}/" _at)
    if(NOT _at EQUAL 0)
      continue()
    endif()
    foreach(file ${_src})
      string(FIND "${file}" "${PROJECT_SOURCE_DIR}/src/${other}/" _at)
      if(_at EQUAL 0)
        list(REMOVE_ITEM _src "${file}")
      endif()
    endforeach()
  endforeach()
  if(NOT _src)
    return()
  endif()
  string(REPLACE "/" "_" _name "kelvoscan_${folder}")
  add_library(${_name} OBJECT ${_src})
  target_link_libraries(${_name} PUBLIC kelvo_options tzhost_scanner tzhost_imaging Eigen3::Eigen TBB::tbb
    kelvo::cryptopp)
  # Inline function statics and template statics would otherwise become unique symbols, which
  # keep the library mapped after dlclose; the host unloads its plug-ins. (GCC makes them;
  # clang knows no such option.)
  target_compile_options(${_name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  target_sources(kelvoscan PRIVATE $<TARGET_OBJECTS:${_name}>)
  set_property(GLOBAL APPEND PROPERTY KELVO_PLUGIN_LAYER_TARGETS ${_name})
endfunction()

# kelvo_test_folder(<name> <dir> [LIBS targets...] [THREADED gtest-filter] [FIXTURES fixtures...])
# One GoogleTest executable test_<name> from tests/<dir>/*.cpp, with the shared test main.
# The tests the THREADED filter selects (they start threads) carry the label "threaded",
# which the ThreadSanitizer run selects; "*" marks the whole folder. FIXTURES names CTest
# fixtures (FIXTURES_SETUP tests) that every test of it requires.
function(kelvo_test_folder name dir)
  cmake_parse_arguments(ARG "" "THREADED" "LIBS;FIXTURES" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT _src)
    return()
  endif()
  set(_exe test_${name})
  add_executable(${_exe} ${_src})
  target_link_libraries(${_exe} PRIVATE kelvo_options tzhost_testmain ${ARG_LIBS}
    GTest::gtest GTest::gmock)
  target_compile_definitions(${_exe} PRIVATE
    KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_props TIMEOUT 600)
  if(ARG_FIXTURES)
    list(APPEND _props FIXTURES_REQUIRED ${ARG_FIXTURES})
  endif()
  set(_discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  if(ARG_THREADED)
    set_property(GLOBAL APPEND PROPERTY KELVO_THREADED_EXECUTABLES ${_exe})
    gtest_discover_tests(${_exe} ${_discover} TEST_FILTER "${ARG_THREADED}"
      PROPERTIES ${_props} LABELS threaded)
    if(NOT ARG_THREADED STREQUAL "*")
      gtest_discover_tests(${_exe} ${_discover} TEST_FILTER "-${ARG_THREADED}"
        PROPERTIES ${_props})
    endif()
  else()
    gtest_discover_tests(${_exe} ${_discover} PROPERTIES ${_props})
  endif()
endfunction()

# kelvo_bench(<name> <sources...> LIBS ...)
function(kelvo_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(bench_${name} PRIVATE kelvo_options ${ARG_LIBS} benchmark::benchmark)
endfunction()

# kelvo_fuzz_target(<name> MAX_LEN bytes [LIBS targets...] [SEED_INPUTS files...])
# A fuzz target from fuzz/<name>.cpp, which defines LLVMFuzzerTestOneInput and kelvoFuzzSeeds.
# In every build: <name>_replay with the ordinary driver (fuzz/Driver.cpp); it writes the seed
# corpus fuzz/corpus/<name>/ of the build tree (target fuzz_corpora; SEED_INPUTS are files of
# other generators handed to kelvoFuzzSeeds) and replays the corpus and
# tests/fuzz_regressions/<name>/ as the test <name>_replay. With KELVO_FUZZ: the libFuzzer
# binary <name>, listed with its corpus, fuzz/<name>.dict and MAX_LEN (the largest input the
# fuzzer makes: large enough to reach every branch, small enough to keep each run short) in
# fuzz/targets.txt for fuzz/run_fuzz.sh and fuzz/campaign.sh.
function(kelvo_fuzz_target name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "LIBS;SEED_INPUTS" ${ARGN})
  if(NOT ARG_MAX_LEN MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "kelvo_fuzz_target(${name}): MAX_LEN bytes missing")
  endif()
  set(_src ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  set(_corpus ${PROJECT_BINARY_DIR}/fuzz/corpus/${name})

  add_executable(${name}_replay ${_src} ${PROJECT_SOURCE_DIR}/fuzz/Driver.cpp)
  target_link_libraries(${name}_replay PRIVATE kelvo_options ${ARG_LIBS})
  add_custom_command(OUTPUT ${_corpus}.stamp
    COMMAND ${name}_replay --seeds ${_corpus} ${ARG_SEED_INPUTS}
    COMMAND ${CMAKE_COMMAND} -E touch ${_corpus}.stamp
    DEPENDS ${name}_replay ${ARG_SEED_INPUTS}
    COMMENT "Seed corpus of ${name}"
    VERBATIM)
  add_custom_target(${name}_corpus ALL DEPENDS ${_corpus}.stamp)
  add_dependencies(fuzz_corpora ${name}_corpus)
  add_test(NAME ${name}_replay
    COMMAND ${name}_replay ${_corpus} ${PROJECT_SOURCE_DIR}/tests/fuzz_regressions/${name})
  set_tests_properties(${name}_replay PROPERTIES LABELS fuzz_replay TIMEOUT 600)

  if(KELVO_FUZZ)
    add_executable(${name} ${_src})
    target_link_libraries(${name} PRIVATE kelvo_options ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${name})
    set(_dict ${PROJECT_SOURCE_DIR}/fuzz/${name}.dict)
    if(NOT EXISTS ${_dict})
      set(_dict "-")
    endif()
    set_property(GLOBAL APPEND_STRING PROPERTY KELVO_FUZZ_LIST
      "${name} $<TARGET_FILE:${name}> ${_corpus} ${_dict} ${ARG_MAX_LEN}\n")
  endif()
endfunction()
