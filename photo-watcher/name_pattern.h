#pragma once

#include <string_view>

// Whether the whole of `name` matches `pattern`: "*" stands for any run of
// characters (none too), "**" for the same, "?" for exactly one character;
// every other character stands for itself, upper and lower case distinct.
bool matchesNamePattern(std::string_view pattern, std::string_view name);
