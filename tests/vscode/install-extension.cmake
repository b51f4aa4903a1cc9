# Packs the extension beside this file, which runs lldb's adapter for the
# launch configurations' type lldb-dap as the LLDB DAP extension does, and
# installs it in code-server, or in VS Code where there is no code-server:
#   cmake -P tests/vscode/install-extension.cmake
# For a machine on which no extension marketplace answers.

cmake_minimum_required(VERSION 3.25)

find_program(editor NAMES code-server code)
if(NOT editor)
    message(FATAL_ERROR "neither code-server nor VS Code's code is on PATH")
endif()

# A .vsix is a zip of the extension's files under extension/; it is made in
# a folder of its own, so that two installs at once do not share it.
if(DEFINED ENV{TMPDIR})
    set(temporary "$ENV{TMPDIR}")
else()
    set(temporary /tmp)
endif()
string(RANDOM LENGTH 12 suffix)
set(folder "${temporary}/lldb-dap-declared-${suffix}")
file(MAKE_DIRECTORY "${folder}/extension")
file(COPY "${CMAKE_CURRENT_LIST_DIR}/extension/package.json" "${CMAKE_CURRENT_LIST_DIR}/extension/extension.js"
     DESTINATION "${folder}/extension")
set(vsix "${folder}/lldb-dap-declared.vsix")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${vsix}" --format=zip extension/package.json
                        extension/extension.js
                WORKING_DIRECTORY "${folder}" RESULT_VARIABLE packed)
if(packed EQUAL 0)
    execute_process(COMMAND "${editor}" --install-extension "${vsix}" --force RESULT_VARIABLE installed)
endif()
file(REMOVE_RECURSE "${folder}")
if(NOT packed EQUAL 0)
    message(FATAL_ERROR "the extension could not be packed: ${packed}")
endif()
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "${editor} could not install the extension: ${installed}")
endif()
