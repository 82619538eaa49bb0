#pragma once

// Float4 lives in Simd.h, beside the one choice of vector instructions.
#include "engine/Simd.h"
