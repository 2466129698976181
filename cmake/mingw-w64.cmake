# Cross-builds the Windows x86-64 executable with Debian's mingw-w64 (posix threads flavour).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file that runs on any Windows 10 machine: no libgcc, libstdc++ or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Symbols only make the file bigger; a release build leaves them out. Each function and datum in
# its own section, and the linker drops those nothing calls: the static libraries bring far more
# than the shell uses (the executable half its size).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s -Wl,--gc-sections")
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
# The executable carries the whole web app within 2 MiB: optimised for size (a loopback file
# server and an updater gain nothing measurable from -O2, and the file is 265 KB smaller).
# (Set as the cache entries: the compiler's own defaults would add -O3 after an _INIT value.)
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of a release build: for size")
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags of a release build: for size")
# Windows 10 APIs; Asio reads the same value.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

# The cross compiler must not see /usr/include (glibc's headers would clash with mingw's), so the
# header-only libraries it needs are reached through a folder of links to just those.
set(header_links ${CMAKE_BINARY_DIR}/mingw-header-links)
file(MAKE_DIRECTORY ${header_links})
foreach(library boost nlohmann)
    if(NOT EXISTS ${header_links}/${library} AND EXISTS /usr/include/${library})
        file(CREATE_LINK /usr/include/${library} ${header_links}/${library} SYMBOLIC)
    endif()
endforeach()
include_directories(SYSTEM ${header_links})

# find_package for the header-only libraries, pointed at the same links. Debian's own package files
# would add /usr/include, so nlohmann-json gets a package file of its own here.
set(Boost_INCLUDE_DIR ${header_links} CACHE PATH "Boost headers for the Windows build")
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
set(nlohmann_package ${CMAKE_BINARY_DIR}/mingw-packages/nlohmann_json)
file(WRITE ${nlohmann_package}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${header_links})\n"
     "endif()\n")
set(nlohmann_json_DIR ${nlohmann_package} CACHE PATH "nlohmann-json package file for the Windows build")
# The static zlib, not the import library of zlib1.dll.
set(ZLIB_LIBRARY /usr/${mingw_prefix}/lib/libz.a CACHE FILEPATH "zlib for the Windows build")
set(ZLIB_INCLUDE_DIR /usr/${mingw_prefix}/include CACHE PATH "zlib headers for the Windows build")
