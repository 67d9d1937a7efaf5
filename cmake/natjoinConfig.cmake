# natjoin's CMake package. find_package(natjoin) gives the imported target
# natjoin::tabla: the table API of src/tabla.h as a static library, its
# headers under include/natjoin/ (include them as <natjoin/tabla.h>), C++20.

# natjoin::tabla links xxHash (libxxhash 0.8.1 or later, Debian's
# libxxhash-dev), found by pkg-config as natjoin's own build found it, under
# the same name: PkgConfig::natjoin_xxhash.
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::natjoin_xxhash)
  pkg_check_modules(natjoin_xxhash QUIET IMPORTED_TARGET libxxhash>=0.8.1)
  if(NOT natjoin_xxhash_FOUND)
    set(natjoin_FOUND FALSE)
    set(natjoin_NOT_FOUND_MESSAGE
        "natjoin needs libxxhash 0.8.1 or later, found by pkg-config (Debian: libxxhash-dev)")
    return()
  endif()
endif()

# And the system's threads, which the join is written on.
find_dependency(Threads)

include("${CMAKE_CURRENT_LIST_DIR}/natjoinTargets.cmake")
