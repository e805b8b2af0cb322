# Project-wide compile settings, applied to every target through this interface library.
add_library(kelvo_options INTERFACE)
target_compile_options(kelvo_options INTERFACE -Wall -Wextra)
if(KELVO_WERROR)
  target_compile_options(kelvo_options INTERFACE -Werror)
endif()
target_include_directories(kelvo_options INTERFACE
  ${PROJECT_SOURCE_DIR}/src
  ${PROJECT_SOURCE_DIR}/src/host/umbrella)

if(KELVO_SANITIZE)
  if(KELVO_SANITIZE STREQUAL "thread")
    set(_kelvo_san -fsanitize=thread)
  else()
    set(_kelvo_san -fsanitize=${KELVO_SANITIZE} -fno-sanitize-recover=undefined)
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

# kelvo_plugin_folder(<folder>)
# Adds every source of src/<folder>/ (recursively) to the plug-in library.
function(kelvo_plugin_folder folder)
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(_src)
    target_sources(kelvoscan PRIVATE ${_src})
  endif()
endfunction()

# kelvo_test_folder(<name> <dir> [LIBS targets...] [FIXTURES fixtures...])
# One GoogleTest executable test_<name> from tests/<dir>/*.cpp, with the shared test main.
# FIXTURES names CTest fixtures (FIXTURES_SETUP tests) that every test of it requires.
function(kelvo_test_folder name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;FIXTURES" ${ARGN})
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
  gtest_discover_tests(${_exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ${_props})
endfunction()

# kelvo_bench(<name> <sources...> LIBS ...)
function(kelvo_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(bench_${name} PRIVATE kelvo_options ${ARG_LIBS} benchmark::benchmark)
endfunction()
