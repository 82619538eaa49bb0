#pragma once

// Double4 and Double4Wide live in Simd.h, beside the one choice of vector instructions.
#include "engine/Simd.h"
