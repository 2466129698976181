#pragma once
// Where the update task looks for new web files, and how long each request may take. The shipped
// executable always uses its built-in address and the 20-second limit. Only the shell's update test
// build (compiled with TORVANE_UPDATE_TEST_BUILD) lets its tests point both at a loopback host through
// TORVANE_TEST_UPDATE_URL and TORVANE_TEST_UPDATE_LIMIT_MS, and trust one more key given in
// TORVANE_TEST_UPDATE_KEY. Include this header from main only.
#include <chrono>
#include <string>

#include "check_update.hpp"

#ifdef TORVANE_UPDATE_TEST_BUILD
#include <cstdlib>
#endif

namespace torvane {

struct UpdateReach {
    std::string manifestAddress;
    std::chrono::milliseconds requestLimit{};
    // A key the test build trusts besides the carried ones (TORVANE_TEST_UPDATE_KEY, base64): the
    // tests sign with a throwaway key made at test time.
    std::string testKey;
};

inline UpdateReach updateReach(const std::string& builtInAddress) {
    UpdateReach reach{builtInAddress, updateRequestLimit};
#ifdef TORVANE_UPDATE_TEST_BUILD
    if (const char* address = std::getenv("TORVANE_TEST_UPDATE_URL")) reach.manifestAddress = address;
    if (const char* limit = std::getenv("TORVANE_TEST_UPDATE_LIMIT_MS"); limit && *limit)
        reach.requestLimit = std::chrono::milliseconds(std::strtoll(limit, nullptr, 10));
    if (const char* key = std::getenv("TORVANE_TEST_UPDATE_KEY")) reach.testKey = key;
#endif
    return reach;
}

} // namespace torvane
