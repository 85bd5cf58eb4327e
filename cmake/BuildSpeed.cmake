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
