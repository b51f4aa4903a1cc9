# Configures the project afresh with the compilers cc and cxx, and passes only
# when the configure stops with the one-line refusal.
file(REMOVE_RECURSE "${build}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${source}" -B "${build}" -G "${generator}" "-DCMAKE_MAKE_PROGRAM=${make}"
        "-DCMAKE_C_COMPILER=${cc}" "-DCMAKE_CXX_COMPILER=${cxx}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0)
    message(FATAL_ERROR "configure went on with ${cc} and ${cxx}:\n${out}${err}")
endif()
string(CONCAT refusal "intro must be built with a GCC whose address-sanitizer runtime is libasan\\.so\\.8; found [^\n]+\\. "
    "Configure a new build directory with CC and CXX naming such a GCC \\(gcc and g\\+\\+\\)\\.")
if(NOT err MATCHES "CMake Error at [^\n]*\\(message\\):\n   (${refusal})\n")
    message(FATAL_ERROR "configure with ${cc} and ${cxx} failed without the refusal:\n${err}")
endif()
message(STATUS "refused: ${CMAKE_MATCH_1}")
