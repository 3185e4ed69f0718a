#pragma once
// The temporary folder and file helpers, under the name other test folders
// know them by.
#include "tests/platform/TestSupport.h"
