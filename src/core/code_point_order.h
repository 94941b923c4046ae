#pragma once

#include <QString>
#include <vector>

// Texts compared code point by code point, so upper case sorts before lower
// case and a character beyond U+FFFF after every other one. The lists of
// programs, devices and discovered devices are kept in this order.
bool code_point_less(const QString& a, const QString& b);

// The positions of `keys` in their stable code-point order.
std::vector<std::size_t> sorted_order(const std::vector<QString>& keys);
