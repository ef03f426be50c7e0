// game/water2_internal.hpp
// Helpers that the water model's sources share: the flow step (water2_flow.cpp) and the rest of
// the model (water2.cpp).
#pragma once

#include <xmmintrin.h>

namespace game::water2::detail {

// Max and min as the processor's maxss and minss compute them: the second operand when either
// is NaN. So they ignore a NaN in the first operand, as std::fmax and std::fmin do, without the
// library call or a test; values that may be NaN go first. Every amount of the model is finite
// (checked when a save is read, and no operation makes one that is not), and the one NaN the
// flow step makes itself, 0/0 in a limit, is clamped to 1 by clamp01.
// Written with the instructions themselves, which the compiler otherwise may turn into branches
// that the water's levels would mispredict.
inline float max_of(float a, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b))); }
inline float min_of(float a, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b))); }

// Limits x to [0, 1]; NaN becomes 1.
inline float clamp01(float x) { return max_of(min_of(x, 1.0f), 0.0f); }

}  // namespace game::water2::detail
