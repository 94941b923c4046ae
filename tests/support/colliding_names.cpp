#include "colliding_names.h"

#include "link/json_frame.h"

#include <cstdint>

namespace
{

// The 64-bit hash of libstdc++ (std::_Hash_bytes) over 16 bytes: two blocks,
// each mixed by mix() and then folded into the state by xor and a multiply.
constexpr std::uint64_t multiplier = 0xc6a4a7935bd1e995ull;
constexpr std::uint64_t seed = 0xc70f6907ull;

constexpr std::uint64_t shift_mix(std::uint64_t v)
{
    return v ^ (v >> 47); // its own inverse: 2 * 47 >= 64
}

constexpr std::uint64_t inverse(std::uint64_t odd)
{
    std::uint64_t x = odd; // Newton's iteration doubles the right bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}

constexpr std::uint64_t mix(std::uint64_t block)
{
    return shift_mix(block * multiplier) * multiplier;
}

constexpr std::uint64_t unmix(std::uint64_t mixed)
{
    constexpr std::uint64_t undo = inverse(multiplier);
    return shift_mix(mixed * undo) * undo;
}

} // namespace

std::vector<std::string> colliding_names(std::size_t count)
{
    // Every name leaves the same state after its second block, whatever its
    // first block was: the second is chosen to bring the state there.
    constexpr std::uint64_t wanted_state = 0x0123456789abcdefull;
    std::vector<std::string> names;
    names.reserve(count);
    for (std::uint64_t n = 0; names.size() < count; ++n) {
        std::uint64_t first = 0;
        for (std::uint64_t rest = n, byte = 0; byte < 8; ++byte, rest /= 26)
            first |= ('a' + rest % 26) << (8 * byte);
        const std::uint64_t state = ((seed ^ (16 * multiplier)) ^ mix(first)) * multiplier;
        const std::uint64_t second = unmix(state ^ wanted_state);
        if (second & 0x8080808080808080ull)
            continue; // not ASCII: about 255 first blocks in 256 are passed over
        std::string name(16, '\0');
        for (int byte = 0; byte < 8; ++byte) {
            name[byte] = char(first >> (8 * byte));
            name[8 + byte] = char(second >> (8 * byte));
        }
        names.push_back(std::move(name));
    }
    return names;
}

QByteArray object_of(const std::vector<std::string>& names)
{
    std::string text = "{";
    for (const std::string& name : names) {
        if (text.size() > 1)
            text += ", ";
        text += json_frame::write(Json(name)) + ": 0";
    }
    text += '}';
    return QByteArray::fromStdString(text);
}
