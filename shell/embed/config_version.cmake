# The built-in configuration with the site version of this build in place of its placeholder.
# Inputs (-D): TEMPLATE (the configured config.json), VERSION_FILE (scripts/site-version.mjs), OUTPUT.
cmake_minimum_required(VERSION 3.25)
file(READ "${TEMPLATE}" text)
file(READ "${VERSION_FILE}" version)
string(STRIP "${version}" version)
if(NOT version MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${VERSION_FILE} holds no version: ${version}")
endif()
string(REPLACE "\"@TORVANE_SITE_VERSION@\"" "${version}" text "${text}")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
