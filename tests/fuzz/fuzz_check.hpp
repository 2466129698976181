#pragma once
// What a fuzz target says when a property fails: the property, then an abort, which libFuzzer (and
// the replay driver's test) counts as a finding.
#include <cstdio>
#include <cstdlib>

namespace torvane::fuzzing {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property failed: %s\n", property);
    std::abort();
}

} // namespace torvane::fuzzing
