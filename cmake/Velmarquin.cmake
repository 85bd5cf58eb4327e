# Shared build rules: warnings, sanitizers, third-party targets and helpers for components and tests.
include_guard(GLOBAL)

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
# Once for the whole tree: each look-up runs the interpreter several times, and a version
# manager's shim makes each run cost a second on loaded cores.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# libasio-dev ships no CMake package.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
if(NOT TARGET asio_standalone)
  add_library(asio_standalone INTERFACE)
  target_include_directories(asio_standalone SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
  # Asio 1.22 only recognises clang's pre-standard coroutines; clang 19 has the standard ones.
  target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
    $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
  target_link_libraries(asio_standalone INTERFACE Threads::Threads)
endif()

add_library(velmarquin_warnings INTERFACE)
# clang in C++23 flags libstdc++ 12's own std::stable_sort (get_temporary_buffer) as deprecated;
# g++ keeps checking our deprecations.
target_compile_options(velmarquin_warnings INTERFACE -Wall -Wextra -Werror
  $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>
  $<$<CXX_COMPILER_ID:Clang>:-Wno-deprecated-declarations>)

if(VELMARQUIN_SANITIZE)
  add_compile_options(-fsanitize=${VELMARQUIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VELMARQUIN_SANITIZE})
endif()

# A fuzz target learns from the coverage of the code it drives, not only of its own file: with the
# fuzz targets on, everything is built with libFuzzer's coverage hooks (which the sanitizer
# runtimes answer in the other executables), and optimised as libFuzzer expects, since unoptimised
# code under the sanitizers and the hooks runs a fuzz target at a tenth of its speed.
if(VELMARQUIN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link -O1)
endif()

# Optimised builds are the ones packaged: Debian's hardening flags (what dpkg-buildflags gives
# with hardening=+all; PIE is the compilers' default here). Fortified functions need optimisation.
if(NOT VELMARQUIN_SANITIZE AND NOT VELMARQUIN_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# velmarquin_component(<name> NAMESPACE <ns> [SOURCES ...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A library at components/<name> with headers in include/<ns>/.
function(velmarquin_component name)
  cmake_parse_arguments(ARG "" "NAMESPACE" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${ARG_NAMESPACE} STATIC ${ARG_SOURCES})
    target_include_directories(${ARG_NAMESPACE} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${ARG_NAMESPACE} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} velmarquin_warnings)
    set_target_properties(${ARG_NAMESPACE} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    velmarquin_unity(${ARG_NAMESPACE})
  else()
    add_library(${ARG_NAMESPACE} INTERFACE)
    target_include_directories(${ARG_NAMESPACE} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${ARG_NAMESPACE} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  add_library(velmarquin::${ARG_NAMESPACE} ALIAS ${ARG_NAMESPACE})
endfunction()

# velmarquin_unit_test(<name> SOURCES ... DEPS ... [LABELS ...] [NO_UNITY])
# A GoogleTest executable registered with CTest; label "unit" marks tests the sanitizer passes run.
function(velmarquin_unit_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main velmarquin_warnings)
  if(NOT ARG_NO_UNITY)
    velmarquin_unity(${name})
  endif()
  velmarquin_light_test(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# velmarquin_fuzz_target(<name> SOURCES ... DEPS ...): a libFuzzer target, built only with
# VELMARQUIN_FUZZ (clang); the binary lands in <build>/fuzz/fuzz_<name> and scripts/fuzz runs it
# with the seeds in fuzz/seeds/<name>/.
function(velmarquin_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VELMARQUIN_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} velmarquin_warnings)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# velmarquin_benchmark(<name> SOURCES ... DEPS ... [CHECKER]): a Google Benchmark executable in
# <build>/bench/bench_<name>, run by scripts/bench. A CHECKER also serves a test, so it is built
# where the benchmarks are off too.
function(velmarquin_benchmark name)
  cmake_parse_arguments(ARG "CHECKER" "" "SOURCES;DEPS" ${ARGN})
  if(VELMARQUIN_COMPONENTS_ONLY OR (NOT VELMARQUIN_BENCH AND NOT ARG_CHECKER))
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark velmarquin_warnings)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# velmarquin_add_subdirectories(<dir> [binary_base] [MATCHING <regex>]): adds every immediate
# subdirectory of <dir> that has a CMakeLists.txt (with MATCHING, only those whose CMakeLists.txt
# matches <regex>), in name order, each built in a folder of its name under [binary_base] (the
# current binary folder unless given).
function(velmarquin_add_subdirectories dir)
  cmake_parse_arguments(ARG "" "MATCHING" "" ${ARGN})
  set(base ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_UNPARSED_ARGUMENTS)
    list(GET ARG_UNPARSED_ARGUMENTS 0 base)
  endif()
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${dir}/${child} OR NOT EXISTS ${dir}/${child}/CMakeLists.txt)
      continue()
    endif()
    if(ARG_MATCHING)
      file(READ ${dir}/${child}/CMakeLists.txt listfile)
      if(NOT listfile MATCHES "${ARG_MATCHING}")
        continue()
      endif()
    endif()
    add_subdirectory(${dir}/${child} ${base}/${child})
  endforeach()
endfunction()

# velmarquin_feature_qml(<files...>): a feature keeps its markup in qml/, and its module serves
# each file beside the module's qmldir, where the module's own types resolve without an import.
function(velmarquin_feature_qml)
  foreach(file ${ARGN})
    get_filename_component(name ${file} NAME)
    set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
  endforeach()
endfunction()

# velmarquin_find_peer(<VAR> <program> [find_program options]): find_program for a test peer.
# scripts/setup installs every peer, so in CI (CI=true) a missing one fails the configure instead
# of dropping its tests.
function(velmarquin_find_peer var program)
  find_program(${var} ${program} ${ARGN})
  if(NOT ${var} AND "$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "the test peer ${program} is missing: scripts/setup installs it")
  endif()
endfunction()
