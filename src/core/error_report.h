#pragma once

#include <string>

#include "core/error_chain.h"

namespace vantor {

// What a run that ended with an error writes to standard error: "Error: ", the report text
// and a final line feed.
std::string render_error_report(const ErrorChain& error);

}  // namespace vantor
