#include "DevServerHarness.h"
