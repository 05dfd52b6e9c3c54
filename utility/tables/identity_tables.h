#pragma once
// Names for the codes on identity documents. Tables are built once, on first
// use, and read by many threads afterwards.

#include <cstddef>
#include <string>
#include <string_view>

// Two-digit ethnic-group code; "未知" when not listed.
std::string ethnicName(std::string_view code);

// Three-letter nationality code; "未知" when not listed.
std::string nationalityName(std::string_view code);

std::size_t ethnicTableSize();
std::size_t nationalityTableSize();
