#pragma once

// Hands the content module's operations on companion instances to this folder. Called once
// at start-up, beside the other content hooks.

namespace vantor::game::norvale_content {

void install_norvale_content_hooks();

}  // namespace vantor::game::norvale_content
