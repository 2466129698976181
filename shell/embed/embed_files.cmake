# Turns a list of files into one C++ source of read-only byte blocks, each named by its relative path.
# Inputs (-D): OUTPUT, ROOT (folder the names are relative to), FILES (;-separated absolute paths),
# PACKED (a folder holding each of FILES compressed, by the same relative name: the tree's blocks
# hold those bytes, with each file's own size beside them), BLOBS (;-separated name=path pairs for
# single blocks outside the tree, kept as they are).
cmake_minimum_required(VERSION 3.25)

# The size comes from the same read as the bytes: the files may be edited while the build runs.
function(bytes_as_array path out_var size_var)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    set(${size_var} ${size} PARENT_SCOPE)
    if(hex_length EQUAL 0)
        set(${out_var} "0" PARENT_SCOPE)
        return()
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${hex}")
    # Break the array into lines so compilers and editors stay comfortable.
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" array "${array}")
    set(${out_var} "${array}" PARENT_SCOPE)
endfunction()

function(escape_cpp_string text out_var)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(blocks "")
set(tree_rows "")
set(index 0)
foreach(path IN LISTS FILES)
    file(RELATIVE_PATH name "${ROOT}" "${path}")
    file(SIZE "${path}" size)
    bytes_as_array("${PACKED}/${name}" array packed_size)
    escape_cpp_string("${name}" quoted)
    string(APPEND blocks "alignas(16) const unsigned char tree${index}[] = {\n${array}};\n")
    string(APPEND tree_rows
           "    {\"${quoted}\", {reinterpret_cast<const char*>(tree${index}), ${packed_size}}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
# C++ has no empty arrays: an empty list gets one blank row, which its count leaves out.
set(tree_count ${index})
if(index EQUAL 0)
    set(tree_rows "    {\"\", {}, 0},\n")
endif()

set(blob_rows "")
set(index 0)
foreach(pair IN LISTS BLOBS)
    string(FIND "${pair}" "=" split)
    string(SUBSTRING "${pair}" 0 ${split} name)
    math(EXPR after "${split} + 1")
    string(SUBSTRING "${pair}" ${after} -1 path)
    bytes_as_array("${path}" array size)
    string(APPEND blocks "alignas(16) const unsigned char blob${index}[] = {\n${array}};\n")
    string(APPEND blob_rows "    {\"${name}\", {reinterpret_cast<const char*>(blob${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
# The sync server's copy of the site carries no single blocks.
set(blob_count ${index})
if(index EQUAL 0)
    set(blob_rows "    {\"\", {}},\n")
endif()

set(text "// Generated at build time from the site folder and shell/data; do not edit.
#include \"embedded_files.hpp\"

namespace torvane {
namespace {
${blocks}
const PackedFile treeFiles[] = {
${tree_rows}};
const EmbeddedFile blobFiles[] = {
${blob_rows}};
} // namespace

std::span<const PackedFile> embeddedSiteTree() { return {treeFiles, ${tree_count}}; }
std::span<const EmbeddedFile> embeddedBlobs() { return {blobFiles, ${blob_count}}; }
} // namespace torvane
")

# Leave the file alone when nothing changed, so the build does not recompile it.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" previous)
    if(previous STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
