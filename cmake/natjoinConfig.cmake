# natjoin's CMake package. find_package(natjoin) gives the imported target
# natjoin::tabla: the table API of src/tabla.h as a static library, its
# headers under include/natjoin/ (include them as <natjoin/tabla.h>), C++20.
include("${CMAKE_CURRENT_LIST_DIR}/natjoinTargets.cmake")
