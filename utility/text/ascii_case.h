#pragma once
// ASCII letters to lower case; other bytes (GBK, UTF-8) stay as they are.
// For comparing driver and database texts whatever their case.

#include <string>

std::string asciiLowercase(std::string text);
