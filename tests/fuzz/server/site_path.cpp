// Request targets as the sync server's web app answers them, against a folder of web files with
// secrets beside it: no target is answered with a file outside the folder, a redirect reaches the
// cleaned path in one step, and every answer is one the site gives. The same input, read as a
// page, gives inline scripts that lie inside it and hold no end tag.
#include <cstdint>
#include <string>
#include <string_view>

#include "../fuzz_support.hpp"
#include "ascii_case.hpp"
#include "page_policy.hpp"
#include "site_answer.hpp"

namespace torvane {
namespace {

// The web files in a folder with secrets beside it (fuzz_support.hpp).
struct Served {
    fuzzing::WorkFolder work_folder{"site"};
    std::unique_ptr<SiteFiles> site = folder_site(fuzzing::siteWithSecretsBeside(work_folder.path));
};

Served& served() {
    static Served instance;
    return instance;
}

std::string_view header(const SiteAnswer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers)
        if (key == name) return value;
    return {};
}

} // namespace
} // namespace torvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The target, and after a line end the If-None-Match and Accept-Encoding values sent with it.
    const std::size_t line = input.find('\n');
    const std::string_view target = input.substr(0, line);
    const std::string_view tags = line == std::string_view::npos ? "" : input.substr(line + 1);

    SiteAnswer answer = site_answer(*served().site, {target, tags, tags});
    fuzzing::require(answer.body.find("SECRET-") == std::string::npos,
                     "no answer carries a file from outside the served folder");
    fuzzing::require(answer.status == 200 || answer.status == 301 || answer.status == 304 ||
                         answer.status == 400 || answer.status == 404,
                     "the site answers 200, 301, 304, 400 or 404");
    if (answer.status == 301) {
        const std::string_view location = header(answer, "Location");
        SiteAnswer again = site_answer(*served().site, {location, "", ""});
        fuzzing::require(again.status != 301, "one redirect reaches the cleaned path");
    }
    if (answer.status == 304) fuzzing::require(answer.body.empty(), "a 304 carries no body");

    for (std::string_view script : inline_scripts(input)) {
        fuzzing::require(script.data() >= input.data() &&
                             script.data() + script.size() <= input.data() + size,
                         "an inline script lies inside its page");
        for (std::size_t at = 0; at < script.size(); ++at)
            fuzzing::require(!startsWithNoCase(script.substr(at), "</script"),
                             "an inline script holds no end tag");
    }
    return 0;
}
