#include "code_point_order.h"

#include <algorithm>
#include <cstring>
#include <numeric>

bool code_point_less(const QString& a, const QString& b)
{
    // UTF-16 code units order U+E000..U+FFFF after the surrogates that encode
    // higher code points; lifting the surrogates above them at the first
    // difference gives code point order.
    const auto in_code_point_order = [](char16_t unit) -> int {
        if (unit >= 0xE000)
            return unit - 0x800;
        if (unit >= 0xD800)
            return unit + 0x2000;
        return unit;
    };
    const qsizetype common = std::min(a.size(), b.size());
    // Equal stretches are passed a block at a time: a controller's names may be
    // thousands of characters long, and a listing compares each many times.
    constexpr qsizetype block = 64;
    qsizetype i = 0;
    while (i + block <= common &&
           std::memcmp(a.utf16() + i, b.utf16() + i, block * sizeof(char16_t)) == 0)
        i += block;
    for (; i < common; ++i) {
        const char16_t left = a[i].unicode();
        const char16_t right = b[i].unicode();
        if (left != right)
            return in_code_point_order(left) < in_code_point_order(right);
    }
    return a.size() < b.size();
}

std::vector<std::size_t> sorted_order(const std::vector<QString>& keys)
{
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return code_point_less(keys[a], keys[b]);
    });
    return order;
}
