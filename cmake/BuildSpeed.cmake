# Compile-time savers that change nothing in what is built: a compiler cache, the mold linker and
# line tables instead of full debug information in the default build (backtraces keep file and
# line; a debugger session wants -DCMAKE_BUILD_TYPE=Debug).
include_guard(GLOBAL)
include(CheckLinkerFlag)

option(VELMARQUIN_CCACHE "Compile through ccache when it is installed" ON)
if(VELMARQUIN_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VELMARQUIN_CCACHE_PROGRAM ccache)
  if(VELMARQUIN_CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER ${VELMARQUIN_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMARQUIN_CCACHE_PROGRAM})
  endif()
endif()

check_linker_flag(CXX -fuse-ld=mold VELMARQUIN_HAVE_MOLD)
if(VELMARQUIN_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# Full -g roughly doubles the compile time of the coroutine-heavy files for no gain in CI.
foreach(lang C CXX)
  if(CMAKE_${lang}_FLAGS_RELWITHDEBINFO STREQUAL "-O2 -g -DNDEBUG")
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING
      "Flags used by the ${lang} compiler during RelWithDebInfo builds." FORCE)
  endif()
endforeach()

# Unity builds for the targets whose files share heavy headers (Asio coroutines, GoogleTest,
# Qt Quick): their templates are then instantiated once per batch instead of once per file.
option(VELMARQUIN_UNITY "Build the heavy targets as unity batches" ON)
function(velmarquin_unity target)
  if(NOT VELMARQUIN_UNITY)
    return()
  endif()
  # The Qt side of app/ is still laid out flat, with file-local names repeated between files.
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${dir})
  if(dir MATCHES "^app" AND NOT dir MATCHES "^app/(controller|update|discovery)")
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # g++ 12 flags coroutine frames of lambdas from a file included into the batch as having no
  # linkage; the warning describes the batch, not the code. The flag is C++-only: cc1 warns on it.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endfunction()

# The unit tests' own code a level less optimised than the code under test: -O1 in the optimised
# builds, -O0 under the fuzz build's -O1 (which is for what the fuzz targets drive). Optimisation
# and code generation are most of a test batch's compile, and the code under test keeps the
# build's flags. scripts/test turns it on; other builds keep their tests as the libraries are built.
option(VELMARQUIN_LIGHT_TESTS "Unit tests' own code one optimisation level below the libraries" OFF)
function(velmarquin_light_test target)
  if(NOT VELMARQUIN_LIGHT_TESTS)
    return()
  endif()
  if(VELMARQUIN_FUZZ)
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  endif()
endfunction()

# qmlcachegen turns every QML binding into C++ by default, a quarter of a cold build's compile
# time; byte code alone loads as fast and runs the bindings in the QML engine. Builds that only
# run the tests turn the C++ off; the program people run keeps it.
option(VELMARQUIN_QML_NATIVE_CODE "Compile the QML bindings to C++ as well as to byte code" ON)
# velmarquin_qml_module(<target>): applies that choice to a target made by qt_add_qml_module.
function(velmarquin_qml_module target)
  if(NOT VELMARQUIN_QML_NATIVE_CODE)
    set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
  # Every file of byte code qmlcachegen writes includes Qt's private QML header, whose parse
  # outweighs the file's own code: compiled in batches of 16, the header is read once a batch.
  # The target's own sources stay single (a unity group leaves out what it does not name).
  if(VELMARQUIN_QML_NATIVE_CODE OR NOT VELMARQUIN_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(index 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "/\\.rcc/qmlcache/${target}_.*_(qml|js|mjs)\\.cpp$")
      math(EXPR batch "${index} / 16")
      set_source_files_properties(${source} PROPERTIES UNITY_GROUP qmlcache_${batch})
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(index GREATER 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()
