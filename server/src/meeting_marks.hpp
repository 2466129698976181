#pragma once
// Two things a pushed meeting may carry beyond its marks: the marks of one-tap marking, which are
// defaults the server takes only for members it holds no mark for; and, on the deletion of a twin
// merged into another meeting of the same group and day, the meeting it went into, kept with the
// deletion so that marks sent later for the twin land there.
#include "errors.hpp"

#include <string>
#include <vector>

namespace torvane {

// Puts back into the pushed meeting the stored mark of every member among `defaults` that the
// stored meeting marks, so that the push leaves those marks as they are; gives those members.
std::vector<std::string> keep_marks_before_defaults(Json& pushed_meeting, const Json& stored_meeting,
                                                    const std::vector<std::string>& defaults);

// What a deleted twin keeps as its data, and the meeting read back from it ("" when none).
std::string merge_pointer_text(const std::string& into);
std::string merged_into(const std::string& deleted_data);

// How many merges a later push follows from a twin to the meeting that holds its marks now.
inline constexpr int most_merge_steps = 8;

} // namespace torvane
