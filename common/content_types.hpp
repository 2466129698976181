#pragma once
// Content types by file extension: a few built-in rows, overridden by what the operating system registers.
#include <map>
#include <string>
#include <string_view>

namespace torvane {

// Rows of a mime.types file ("type ext ext ..."), keyed by extension with its dot. Text types without a
// charset get "; charset=utf-8", since every text file we serve is UTF-8.
std::map<std::string, std::string> parseMimeTypesTable(std::string_view text);

// From the last "." of the name to its end, unless a "/" or "\" follows that dot; empty when none.
std::string_view extensionOf(std::string_view name);

class ContentTypes {
  public:
    explicit ContentTypes(const std::map<std::string, std::string>& systemTypes);
    // The type for an extension with its dot; "application/octet-stream" when nothing is known.
    const std::string& forExtension(std::string_view extension) const;

  private:
    std::map<std::string, std::string, std::less<>> types;
};

} // namespace torvane
