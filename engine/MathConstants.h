#pragma once

namespace lyrelle
{

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double twoPi = 2.0 * pi; // exact: the double nearest 2 pi

} // namespace lyrelle
