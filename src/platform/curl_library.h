#pragma once

namespace vantor::platform {

// Whether libcurl is mapped into the process right now, as the dynamic loader sees it. The
// program opens it when its first handle is made and closes it once the last one is gone
// (curl_library.cpp), so an idle launcher holds none of the network stack.
bool curl_library_loaded();

}  // namespace vantor::platform
