# Registers node test files (*.test.mjs) as CTest tests, one test per file.
#
#   add_node_suites(<prefix> FILES <file>...
#                   [SUFFIX <suffix>] [RUNNER <script>] [WORKING_DIRECTORY <folder>]
#                   [ENVIRONMENT <NAME=value>...] [LABELS <label>...] [TIMEOUT <seconds>]
#                   [PROPERTIES <property> <value>...])
#
# The file <name>.test.mjs becomes the test <prefix>.<name><suffix>, run as
# `node --test --test-reporter=spec <file>`, or as `node <script> <file>` with RUNNER (a script that
# runs the file itself, for example one that skips it when what it needs is missing). PROPERTIES
# are further test properties (FIXTURES_REQUIRED, SKIP_REGULAR_EXPRESSION, ...). The working folder
# is the checkout's root unless told otherwise; TIMEOUT is 300 seconds unless told otherwise.
find_program(NODE_EXECUTABLE node REQUIRED)

function(add_node_suites prefix)
    cmake_parse_arguments(PARSE_ARGV 1 suite "" "SUFFIX;RUNNER;WORKING_DIRECTORY;TIMEOUT"
                          "FILES;ENVIRONMENT;LABELS;PROPERTIES")
    if(suite_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "add_node_suites: unknown arguments ${suite_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT suite_WORKING_DIRECTORY)
        set(suite_WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    endif()
    if(NOT suite_TIMEOUT)
        set(suite_TIMEOUT 300)
    endif()
    foreach(file IN LISTS suite_FILES)
        get_filename_component(name ${file} NAME)
        string(REGEX REPLACE "\\.test\\.mjs$" "" name ${name})
        set(test ${prefix}.${name}${suite_SUFFIX})
        if(suite_RUNNER)
            set(command ${NODE_EXECUTABLE} ${suite_RUNNER} ${file})
        else()
            set(command ${NODE_EXECUTABLE} --test --test-reporter=spec ${file})
        endif()
        add_test(NAME ${test} COMMAND ${command} WORKING_DIRECTORY ${suite_WORKING_DIRECTORY})
        set_tests_properties(${test} PROPERTIES
            ENVIRONMENT "${suite_ENVIRONMENT}"
            LABELS "${suite_LABELS}"
            TIMEOUT ${suite_TIMEOUT}
            ${suite_PROPERTIES})
    endforeach()
endfunction()
