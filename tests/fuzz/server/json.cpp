// The server's reader of request bodies against the JSON library's own parser: without limits it
// accepts exactly the texts the library accepts, with the same value (members in written order, a
// repeated name in its first place with its last value); under limits, whatever it accepts keeps
// within them. The limits come from the input's first byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "../fuzz_support.hpp"
#include "json_reading.hpp"

namespace {

using namespace torvane;

struct Measure {
    std::size_t depth = 0;
    std::size_t members = 0;
    std::size_t elements = 0;
    std::size_t string_bytes = 0;
    std::size_t values = 0;
};

void measure(const Json& value, std::size_t depth, Measure& out) {
    ++out.values;
    if (value.is_string())
        out.string_bytes = std::max(out.string_bytes, value.get_ref<const std::string&>().size());
    if (!value.is_structured()) return;
    out.depth = std::max(out.depth, depth + 1);
    if (value.is_object()) {
        out.members = std::max(out.members, value.size());
        for (const auto& [key, member] : value.items()) {
            out.string_bytes = std::max(out.string_bytes, key.size());
            measure(member, depth + 1, out);
        }
        return;
    }
    out.elements = std::max(out.elements, value.size());
    for (const auto& element : value)
        measure(element, depth + 1, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzzing::require;
    if (size == 0) return 0;
    const std::uint8_t shape = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const JsonReading unlimited =
        read_json(text, JsonLimits{std::size_t(-1), std::size_t(-1), std::size_t(-1), std::size_t(-1),
                                   std::size_t(-1)});
    const Json library = Json::parse(text, nullptr, false);
    require(bool(unlimited.value) == !library.is_discarded(), "accepts exactly what the library accepts");
    if (unlimited.value) require(*unlimited.value == library, "reads the value the library reads");
    require(unlimited.value || !unlimited.problem.empty(), "a refusal says why");

    const JsonLimits limits{1u + (shape & 7u), 1u + ((shape >> 3) & 3u) * 4u, 1u + ((shape >> 5) & 1u) * 8u,
                            1u + ((shape >> 6) & 3u) * 8u, 4u + shape % 61u};
    const JsonReading limited = read_json(text, limits);
    if (!limited.value) {
        require(!limited.problem.empty(), "a refusal says why");
        return 0;
    }
    require(*limited.value == library, "a value read under limits is the library's value");
    Measure found;
    measure(*limited.value, 0, found);
    require(found.depth <= limits.depth, "nesting within the limit");
    require(found.members <= limits.members, "members within the limit");
    require(found.elements <= limits.elements, "elements within the limit");
    require(found.string_bytes <= limits.string_bytes, "texts within the limit");
    require(found.values <= limits.values, "values within the limit");
    return 0;
}
