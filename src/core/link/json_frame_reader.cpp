#include "json_frame.h"

#include <QHashFunctions>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace json_frame
{

namespace
{

[[noreturn]] void refuse_depth()
{
    throw std::runtime_error("nesting deeper than " + std::to_string(max_depth) + " levels");
}

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// Rejects nesting deeper than max_depth without building anything, so that the
// parser and everything that later walks the value stay within the stack.
void check_depth(const QByteArray& bytes, const std::atomic<bool>* stop)
{
    // How many bytes are looked at between two looks at `stop`.
    constexpr qsizetype stride = 1 << 20;
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (qsizetype from = 0; from < bytes.size(); from += stride) {
        if (stopped(stop))
            throw Cancelled();
        const qsizetype to = std::min(bytes.size(), from + stride);
        for (qsizetype i = from; i < to; ++i) {
            const char c = bytes[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '{') {
                if (++depth > max_depth)
                    refuse_depth();
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
    }
}

// Reads request text without building it: only the parser's events still carry
// each number's literal, and an integer literal beyond 64 bits arrives as a
// double that would send other digits than the user wrote.
class RequestCheck : public Json::json_sax_t
{
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& literal) override
    {
        if (literal.find_first_of(".eE") == string_t::npos)
            throw std::runtime_error("the number " + literal +
                                     " does not fit in 64 bits and cannot be sent exactly");
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool key(string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception& error) override
    {
        throw std::runtime_error(error.what());
    }

private:
    bool enter()
    {
        if (++depth > max_depth)
            refuse_depth();
        return true;
    }
    bool leave()
    {
        --depth;
        return true;
    }

    int depth = 0;
};

// A member name's hash under this process's own random seed. std::hash has
// one fixed seed for every program, so a sender could pick names that all
// share one hash value and make each lookup walk all of them.
struct SeededNameHash {
    std::size_t operator()(const std::string& name) const noexcept
    {
        return qHashBits(name.data(), name.size(), QHashSeed::globalSeed());
    }
};

// Builds a value as nlohmann's own parser does (a repeated name keeps its
// first place and takes the last value), but finds names through a hash table:
// an insertion-ordered object searches its members one by one, so a message
// of many distinct names would otherwise take quadratic time to read.
class ValueBuilder : public Json::json_sax_t
{
public:
    ValueBuilder(std::size_t max_values, const std::atomic<bool>* stop)
        : max_values(max_values)
        , stop(stop)
    {
    }

    Json take() { return std::move(root); }

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool key(string_t& name) override
    {
        if (stopped(stop))
            throw Cancelled();
        Open& object = open.back();
        auto& members = *object.value->get_ptr<Json::object_t*>();
        const auto [at, added] = object.index.try_emplace(name, members.size());
        if (added) {
            members.emplace_back(std::move(name), nullptr);
            slot = &members.back().second;
        } else {
            slot = &(members.begin() + at->second)->second;
        }
        return true;
    }
    bool start_object(std::size_t) override { return enter(Json::object()); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(Json::array()); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception& error) override
    {
        throw std::runtime_error(error.what());
    }

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t, SeededNameHash> index; // objects only
    };

    // Where the next value goes: the root, the member just named, or the end
    // of the innermost open array.
    Json* place(Json&& value)
    {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json* container = open.back().value;
        if (container->is_array()) {
            container->get_ptr<Json::array_t*>()->push_back(std::move(value));
            return &container->get_ptr<Json::array_t*>()->back();
        }
        *slot = std::move(value);
        return slot;
    }
    void count_value()
    {
        if (++values > max_values)
            throw std::runtime_error("more than " + std::to_string(max_values) + " values");
        if (stopped(stop))
            throw Cancelled();
    }
    bool put(Json&& value)
    {
        count_value();
        place(std::move(value));
        return true;
    }
    bool enter(Json&& empty)
    {
        if (int(open.size()) >= max_depth)
            refuse_depth();
        count_value();
        open.push_back({place(std::move(empty)), {}});
        return true;
    }
    bool leave()
    {
        open.pop_back();
        return true;
    }

    const std::size_t max_values;
    const std::atomic<bool>* const stop;
    Json root;
    std::vector<Open> open;
    Json* slot = nullptr;
    std::size_t values = 0;
};

} // namespace

Json parse_message(const QByteArray& bytes, const std::atomic<bool>* stop)
{
    check_depth(bytes, stop);
    ValueBuilder builder(max_values, stop);
    Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    return builder.take();
}

Json parse_request(const std::string& text)
{
    RequestCheck check;
    Json::sax_parse(text, &check);
    // The text is known to be good JSON now. The user's own text has no bound
    // on its values but the tool's bound on its size.
    ValueBuilder builder(std::numeric_limits<std::size_t>::max(), nullptr);
    Json::sax_parse(text, &builder);
    return builder.take();
}

} // namespace json_frame
