# The build step that embeds the shipped site: every file by relative name with its exact size, its
# block holding the compressed bytes as given, and the single blocks beside the tree as they are.
#   cmake -DEMBED_SCRIPT=... -DWORK=... -P embed_site_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/site" "${WORK}/packed")
file(WRITE "${WORK}/site/sync.js" "var SYNC_ORIGIN = \"https://sync.example.org/x\\\"y\"; // build setting\n")
file(WRITE "${WORK}/site/empty.css" "")
# Stand-ins for the compressed copies: the step embeds whatever bytes the packing step wrote.
file(WRITE "${WORK}/packed/sync.js" "zip")
file(WRITE "${WORK}/packed/empty.css" "")
file(WRITE "${WORK}/blob.txt" "var")

execute_process(
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${WORK}/out/embedded.cpp -DROOT=${WORK}/site
            "-DFILES=${WORK}/site/sync.js;${WORK}/site/empty.css" -DPACKED=${WORK}/packed
            "-DBLOBS=config.json=${WORK}/site/empty.css;bar.js=${WORK}/blob.txt" -P ${EMBED_SCRIPT}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "embed step failed: ${result}")
endif()

file(READ "${WORK}/out/embedded.cpp" generated)
file(SIZE "${WORK}/site/sync.js" sync_size)
foreach(row "{\"sync.js\", {reinterpret_cast<const char*>(tree0), 3}, ${sync_size}}"
            "{\"empty.css\", {reinterpret_cast<const char*>(tree1), 0}, 0}"
            "{\"config.json\", {reinterpret_cast<const char*>(blob0), 0}}"
            "{\"bar.js\", {reinterpret_cast<const char*>(blob1), 3}}"
            "return {treeFiles, 2};"
            # The compressed block of sync.js, "zip", and the blob "var", as they are.
            "tree0[] = {\n0x7a,0x69,0x70,}"
            "blob1[] = {\n0x76,0x61,0x72,}")
    string(FIND "${generated}" "${row}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "generated source lacks: ${row}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
