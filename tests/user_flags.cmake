# Builds the program afresh with a user's compiler and linker flags, link-time
# optimisation among them, and passes only when the program's own flags still
# win: its routines global under their plain names, its constants readable by
# gdb from the file before a run, its lines those of the source.
set(ENV{LC_ALL} C)
set(ENV{CFLAGS} "${flags}")
set(ENV{CXXFLAGS} "${flags}")
set(ENV{LDFLAGS} "${flags}")
file(REMOVE_RECURSE "${build}")
include("${CMAKE_CURRENT_LIST_DIR}/build_program.cmake")
build_program("${source}" "${build}" Release "with \"${flags}\"")

execute_process(COMMAND nm --defined-only "${build}/intro" OUTPUT_VARIABLE symbols)
foreach(name compute zel idky greet main)
    if(NOT symbols MATCHES "\n[0-9a-f]+ T ${name}\n")
        message(FATAL_ERROR "with \"${flags}\", ${name} is not a global symbol of the program:\n${symbols}")
    endif()
endforeach()

execute_process(COMMAND gdb -batch -nx -ex "print known_name" -ex "info line greet" "${build}/intro"
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "^\\$1 = \"Zelvaine\"\nLine [0-9]+ of \"[^\"]*src/intro\\.cpp\" starts at address ")
    message(FATAL_ERROR "with \"${flags}\", gdb does not read the program as written:\n${out}${err}")
endif()
