/*
 * Turns JSON text into a Json value from parser events and gives up at the first broken limit.
 * read_json runs the parser over a Builder, which keeps one frame per open array or object.
 * Scalars and closed containers alike go through deliver, which counts them and puts them into the
 * innermost open frame, or makes them the root. A handler that returns false ends the parse, so a
 * refusal notes its reason and returns false. The result is asked for once, after the parse,
 * because it moves the value out.
 */
#include "json_reading.hpp"

#include <unordered_map>
#include <vector>

namespace torvane {
namespace {

// Objects up to this size find a repeated member name by looking; larger ones keep an index.
constexpr std::size_t scanned_members = 16;

// One open array or object. Frames are kept for reuse, so a member list's room is allocated once
// per depth rather than once per object.
struct Frame {
    bool object = false;
    Json value;
    Json::array_t* elements = nullptr;
    // Members gather here rather than in value, since a repeated name may still overwrite an
    // earlier one until the object closes.
    std::vector<std::pair<std::string, Json>> members;
    // Name to position in members. It stays empty while the object is small, and its emptiness is
    // what tells add_member to build it.
    std::unordered_map<std::string, std::size_t> index;
    // The name waiting for its value. It belongs to the frame because a nested object reads names
    // of its own before the outer value is delivered.
    std::string key;
};

class Builder final : public nlohmann::json_sax<Json> {
  public:
    explicit Builder(const JsonLimits& limits) : limits_(limits) {}

    bool null() override { return deliver(Json()); }
    bool boolean(bool value) override { return deliver(Json(value)); }
    bool number_integer(number_integer_t value) override { return deliver(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return deliver(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return deliver(Json(value)); }
    bool string(string_t& value) override {
        if (!short_enough(value)) return false;
        return deliver(Json(std::move(value)));
    }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        Frame* frame = open();
        if (!frame) return false;
        frame->object = true;
        frame->members.clear();
        if (!frame->index.empty()) frame->index.clear();
        return true;
    }
    bool key(string_t& value) override {
        if (!short_enough(value)) return false;
        frames_[depth_ - 1].key = std::move(value);
        return true;
    }
    bool end_object() override {
        // The level closes before the object is delivered, so that deliver finds the parent's
        // frame on top, or depth 0 for the root.
        Frame& frame = frames_[--depth_];
        Json object = Json::object();
        auto& map = object.get_ref<Json::object_t&>();
        map.reserve(frame.members.size());
        // Appends to the underlying vector, since the map's own emplace would look through the
        // earlier members each time. This holds only because add_member has already kept the names
        // unique.
        for (auto& [name, value] : frame.members)
            map.Json::object_t::Container::emplace_back(std::move(name), std::move(value));
        frame.members.clear();
        return deliver(std::move(object));
    }
    bool start_array(std::size_t) override {
        Frame* frame = open();
        if (!frame) return false;
        frame->object = false;
        frame->value = Json::array();
        frame->elements = &frame->value.get_ref<Json::array_t&>();
        return true;
    }
    bool end_array() override {
        Frame& frame = frames_[--depth_];
        frame.elements = nullptr;
        return deliver(std::move(frame.value));
    }
    // Also reached for text after a complete value, as in `1 2`, and for a number beyond the range
    // of a double, such as 1e999.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        return refuse("the text is not valid JSON (at byte " + std::to_string(position) + ")");
    }

    JsonReading result() {
        // The problem is looked at first: when text follows a complete value, root_ is set
        // although the parse failed.
        if (!problem_.empty() || !root_) return JsonReading{std::nullopt, problem_};
        return JsonReading{std::move(root_), {}};
    }

  private:
    bool refuse(std::string problem) {
        if (problem_.empty()) problem_ = std::move(problem);
        return false;
    }
    bool short_enough(const std::string& text) {
        if (text.size() <= limits_.string_bytes) return true;
        return refuse("a text is longer than " + std::to_string(limits_.string_bytes) + " bytes");
    }
    Frame* open() {
        // With a depth of 32, 32 levels may be open together and the 33rd is refused.
        if (depth_ >= limits_.depth) {
            refuse("the text is nested deeper than " + std::to_string(limits_.depth) + " levels");
            return nullptr;
        }
        if (frames_.size() == depth_) frames_.emplace_back();
        return &frames_[depth_++];
    }

    bool deliver(Json value) {
        // Containers count too, when they close: `[1,2]` makes three values. A repeated member
        // counts each time, though it takes one place.
        if (++values_ > limits_.values)
            return refuse("the text holds more than " + std::to_string(limits_.values) + " values");
        if (depth_ == 0) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_[depth_ - 1];
        if (!frame.object) {
            if (frame.elements->size() >= limits_.elements)
                return refuse("a list has more than " + std::to_string(limits_.elements) + " elements");
            frame.elements->push_back(std::move(value));
            return true;
        }
        return add_member(frame, std::move(value));
    }

    // A repeated name keeps its first place and takes the last value, as in JavaScript.
    bool add_member(Frame& frame, Json value) {
        auto& members = frame.members;
        if (members.size() < scanned_members) {
            for (auto& member : members)
                if (member.first == frame.key) {
                    member.second = std::move(value);
                    return true;
                }
        } else {
            // Built on the first call that finds 16 members: positions 0 to 15 go in. From then on
            // each new name is added below with the position it is about to take, so the 17th
            // member gets 16.
            if (frame.index.empty())
                for (std::size_t at = 0; at < members.size(); ++at)
                    frame.index.emplace(members[at].first, at);
            auto [found, added] = frame.index.emplace(frame.key, members.size());
            if (!added) {
                members[found->second].second = std::move(value);
                return true;
            }
        }
        // Checked after the search, so a repeated name is still taken when the object is full.
        if (members.size() >= limits_.members)
            return refuse("an object has more than " + std::to_string(limits_.members) + " members");
        members.emplace_back(std::move(frame.key), std::move(value));
        return true;
    }

    // Held by reference, so the limits must outlive the builder.
    const JsonLimits& limits_;
    // Frames are never moved while in use: the vector only grows when a level opens.
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;
    std::optional<Json> root_;
    std::string problem_;
};

} // namespace

JsonReading read_json(std::string_view text, const JsonLimits& limits) {
    Builder builder(limits);
    Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.result();
}

Json read_stored_json(std::string_view text) {
    // Stored text was read under the limits once already; only the nesting still matters.
    JsonLimits limits;
    limits.members = limits.elements = limits.string_bytes = std::size_t(-1);
    JsonReading reading = read_json(text, limits);
    // A stored `null` and text that did not read look the same to the caller.
    return reading.value ? std::move(*reading.value) : Json();
}

std::string text_member(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// The target must already be an object: get_ref throws on a null value, where operator[] would
// turn it into an object.
void append_new_member(Json& object, std::string key, Json value) {
    auto& map = object.get_ref<Json::object_t&>();
    map.Json::object_t::Container::emplace_back(std::move(key), std::move(value));
}

} // namespace torvane
