#pragma once

// The top-level window of a launcher view lives with the functions that open the windows.

#include "ui/windows.h"
