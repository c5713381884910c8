#pragma once

#include <string_view>

// The standard reason phrase of an HTTP status code; "Unknown" for codes without one.
std::string_view httpReasonPhrase(int AStatus);
