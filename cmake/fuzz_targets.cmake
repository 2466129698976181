# Fuzz targets: one function for every part of the project that has some.
#
#   add_fuzz_target(<name> SOURCES <file>... [LINK <library>...] CORPUS <folder>
#                   [OPTIONS <libFuzzer option>...] [LABELS <label>...])
#
# Each source defines LLVMFuzzerTestOneInput. With FUZZ on (the `fuzz` preset, Debian's clang) it
# becomes the libFuzzer program fuzz-<name>, and the CTest test fuzz.<name> (label `fuzz`) runs it for
# 30 seconds on the seed corpus in the repository (<folder>), writing what it finds to
# build/fuzz/corpus/<name> and crashes to build/fuzz/findings/<name>/; the program is
# build/fuzz/fuzzers/fuzz-<name>. scripts/fuzz runs every target
# listed in build/fuzz/fuzz-targets.txt for as long as asked. Every run has a time limit per input
# (-timeout=1) on top of OPTIONS.
#
# Without FUZZ, in a native build with tests, the same source is linked to a small driver that runs
# every input of the seed corpus once: the CTest test fuzz-replay.<name> (LABELS), so that the
# regression cases found by fuzzing run with the ordinary suites.
option(FUZZ "Build the libFuzzer targets (needs clang; use the fuzz preset)" OFF)
set(FUZZ_TEST_SECONDS 30 CACHE STRING "How long the CTest run of each fuzz target lasts")

set(fuzz_target_list ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
if(FUZZ)
    file(WRITE ${fuzz_target_list} "# name<TAB>program<TAB>seed corpus<TAB>options, one target a line\n")
    if(NOT TARGET fuzz-targets)
        add_custom_target(fuzz-targets)
    endif()
endif()
set(fuzz_replay_driver ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay_main.cpp)

function(add_fuzz_target name)
    cmake_parse_arguments(PARSE_ARGV 1 fuzz "" "CORPUS" "SOURCES;LINK;OPTIONS;LABELS")
    if(fuzz_UNPARSED_ARGUMENTS OR NOT fuzz_SOURCES OR NOT fuzz_CORPUS)
        message(FATAL_ERROR "add_fuzz_target(${name}): SOURCES and CORPUS are needed")
    endif()
    if(NOT IS_DIRECTORY ${fuzz_CORPUS})
        message(FATAL_ERROR "add_fuzz_target(${name}): no seed corpus at ${fuzz_CORPUS}")
    endif()
    if(FUZZ)
        set(program fuzz-${name})
        add_executable(${program} ${fuzz_SOURCES})
        target_link_libraries(${program} PRIVATE ${fuzz_LINK})
        target_link_options(${program} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
        add_dependencies(fuzz-targets ${program})
        set(options -timeout=1 ${fuzz_OPTIONS})
        set(found ${CMAKE_BINARY_DIR}/corpus/${name})
        set(findings ${CMAKE_BINARY_DIR}/findings/${name})
        file(MAKE_DIRECTORY ${found} ${findings})
        add_test(NAME fuzz.${name}
                 COMMAND ${program} -max_total_time=${FUZZ_TEST_SECONDS} -print_final_stats=1
                         -artifact_prefix=${findings}/ ${options} ${found} ${fuzz_CORPUS})
        math(EXPR limit "${FUZZ_TEST_SECONDS} + 60")
        set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${limit})
        string(REPLACE ";" " " option_text "${options}")
        file(APPEND ${fuzz_target_list}
             "${name}\t${CMAKE_BINARY_DIR}/fuzzers/${program}\t${fuzz_CORPUS}\t${option_text}\n")
    elseif(BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING)
        set(program fuzz-replay-${name})
        add_executable(${program} ${fuzz_SOURCES} ${fuzz_replay_driver})
        target_link_libraries(${program} PRIVATE ${fuzz_LINK})
        add_test(NAME fuzz-replay.${name} COMMAND ${program} ${fuzz_CORPUS})
        set_tests_properties(fuzz-replay.${name} PROPERTIES LABELS "${fuzz_LABELS}" TIMEOUT 120)
    endif()
endfunction()
