# Configures a source tree and builds the program in it, with the compiler
# and generator that the tests' own build uses; stops the script, with what
# CMake said, where either step fails. For the scripts that build the
# program again: build_program(<source> <build> <build type> <what failed>).
function(build_program source build type what)
    foreach(step configure build)
        if(step STREQUAL "configure")
            set(command "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}"
                "-DCMAKE_MAKE_PROGRAM=${make}" "-DCMAKE_C_COMPILER=${cc}" "-DCMAKE_CXX_COMPILER=${cxx}"
                "-DCMAKE_BUILD_TYPE=${type}" -DBUILD_TESTING=OFF)
        else()
            set(command "${CMAKE_COMMAND}" --build "${build}" --target intro)
        endif()
        execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${step} ${what} failed:\n${out}${err}")
        endif()
    endforeach()
endfunction()
