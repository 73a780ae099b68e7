/*
 * Wraps report_text() in a fixed prefix and a closing line feed.
 */
#include "core/error_report.h"

namespace vantor {

std::string render_error_report(const ErrorChain& error) {
  return "Error: " + error.report_text() + "\n";
}

}  // namespace vantor
