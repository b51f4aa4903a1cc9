# Builds the program in one checkout as the README says, copies that tree,
# build and all, to another path and removes the first: a program debugged
# where it was not built, whose debug information names sources that are gone.
set(ENV{LC_ALL} C)
file(REMOVE_RECURSE "${built}" "${moved}")
file(MAKE_DIRECTORY "${built}")
file(COPY "${source}/CMakeLists.txt" "${source}/CMakePresets.json" "${source}/src" "${source}/bench"
    DESTINATION "${built}")
foreach(step configure build)
    if(step STREQUAL "configure")
        set(command "${CMAKE_COMMAND}" -S "${built}" -B "${built}/build/default" -G "${generator}"
            "-DCMAKE_MAKE_PROGRAM=${make}" "-DCMAKE_C_COMPILER=${cc}" "-DCMAKE_CXX_COMPILER=${cxx}"
            -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF)
    else()
        set(command "${CMAKE_COMMAND}" --build "${built}/build/default" --target intro)
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${step} in ${built} failed:\n${out}${err}")
    endif()
endforeach()
file(COPY "${built}/" DESTINATION "${moved}")
file(REMOVE_RECURSE "${built}")
