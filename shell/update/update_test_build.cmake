# The same shell, built so that its tests can point the update task at a loopback host (see
# update/update_reach.hpp). Never installed or shipped.
# The Windows build carries it too, for the suites that run under wine.
if((BUILD_TESTING AND NOT CMAKE_CROSSCOMPILING) OR WIN32)
    add_executable(torvane-update-test main.cpp)
    target_link_libraries(torvane-update-test PRIVATE torvane_core torvane_embedded)
    target_compile_definitions(torvane-update-test PRIVATE TORVANE_UPDATE_TEST_BUILD)
endif()
