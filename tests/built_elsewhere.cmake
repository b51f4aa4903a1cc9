# Builds the program in one checkout as the README says, copies that tree,
# build and all, to another path and removes the first: a program debugged
# where it was not built, whose debug information names sources that are gone.
set(ENV{LC_ALL} C)
file(REMOVE_RECURSE "${built}" "${moved}")
file(MAKE_DIRECTORY "${built}")
file(COPY "${source}/CMakeLists.txt" "${source}/CMakePresets.json" "${source}/src" "${source}/bench"
    DESTINATION "${built}")
include("${CMAKE_CURRENT_LIST_DIR}/build_program.cmake")
build_program("${built}" "${built}/build/default" Debug "in ${built}")
file(COPY "${built}/" DESTINATION "${moved}")
file(REMOVE_RECURSE "${built}")
