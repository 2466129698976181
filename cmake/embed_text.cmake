# Writes a header that holds one text file as a string constant: cmake -DINPUT=file -DOUTPUT=header
# -DNAME=identifier -P embed_text.cmake. The text goes in as a raw string literal.
file(READ ${INPUT} text)
string(FIND "${text}" ")embedded\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} holds the raw string's closing mark")
endif()
file(WRITE ${OUTPUT}.new "#pragma once\n// Made by the build from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace torvane {\ninline constexpr std::string_view ${NAME} = R\"embedded(${text})embedded\";\n}\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
