#pragma once

// What a page of the launcher builds on: the view it belongs to and the page registry
// (launcher_view.h), the window around the view and the further windows (windows.h), and the
// session.

#include "ui/launcher_view.h"
#include "ui/session.h"
#include "ui/windows.h"
