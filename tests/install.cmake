# Installs the built program as the README says, once into a prefix and once
# staged under DESTDIR, and passes only when each installed intro greets and
# gdb still follows it line by line.
set(ENV{LC_ALL} C)
# The sanitizer's options are the test's own; the leak checker cannot work
# under gdb.
set(ENV{ASAN_OPTIONS} detect_leaks=0)
unset(ENV{LSAN_OPTIONS})
file(REMOVE_RECURSE "${stage}")

function(check_installed program)
    execute_process(COMMAND "${program}" Zelvaine RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "Hello Zelvaine!" OR NOT err STREQUAL "")
        message(FATAL_ERROR "${program} Zelvaine: status ${status}, wrote '${out}', and '${err}' on stderr")
    endif()
    execute_process(COMMAND gdb -batch -nx -iex "set disable-randomization off" -ex "break greet" -ex run
        -ex next -ex next --args "${program}" Zelvaine OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT out MATCHES "\nBreakpoint 1, greet \\(name=0x[0-9a-f]+ \"Zelvaine\"\\) at [^\n]+/src/intro\\.cpp:[0-9]+\n[0-9]+\t +if \\(name == nullptr\\) {\n[0-9]+\t +return std::strcmp\\(name, known_name\\) == 0 \\? zel : idky;\n[0-9]+\t}\n")
        message(FATAL_ERROR "gdb does not follow ${program} line by line:\n${out}${err}")
    endif()
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${stage}/prefix" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix failed")
endif()
check_installed("${stage}/prefix/bin/intro")

set(ENV{DESTDIR} "${stage}/destdir")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix /usr/local RESULT_VARIABLE status)
unset(ENV{DESTDIR})
if(NOT status EQUAL 0)
    message(FATAL_ERROR "DESTDIR=... cmake --install --prefix /usr/local failed")
endif()
check_installed("${stage}/destdir/usr/local/bin/intro")
file(REMOVE_RECURSE "${stage}")
