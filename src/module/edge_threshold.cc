// Edge threshold from the frame's edge density.
#include <cmath>
#include <cstdint>

#include "cac.h"

extern "C" {

const uint8_t edge_th_lut[100] = {
    20, 20, 20, 20, 20, 20, 20, 20, 20, 20,  //
    20, 21, 23, 25, 26, 28, 29, 31, 32, 33,  //
    35, 36, 38, 39, 40, 42, 44, 45, 47, 48,  //
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59,  //
    60, 61, 62, 63, 64, 65, 66, 67, 68, 69,  //
    70, 70, 71, 71, 72, 72, 73, 73, 74, 74,  //
    75, 75, 76, 76, 77, 77, 78, 78, 79, 79,  //
    80, 81, 81, 82, 83, 83, 84, 85, 85, 86,  //
    87, 87, 88, 89, 89, 90, 91, 91, 92, 93,  //
    93, 94, 95, 95, 96, 97, 97, 98, 99, 100,
};

CAC_API int32_t dynamic_edge_th_decision(float density) {
    // The percentage is formed in single precision on purpose: for densities
    // near k/100 the float product rounds to k where a double product would
    // fall just below it and select entry k - 1.
    volatile float percent = density * 100.0f;
    const double whole = std::floor(static_cast<double>(percent));

    // Saturating, NaN-safe conversion to a 32-bit index.
    int32_t index;
    if (std::isnan(whole)) {
        index = 0;
    } else if (whole >= 2147483647.0) {
        index = INT32_MAX;
    } else if (whole <= -2147483648.0) {
        index = INT32_MIN;
    } else {
        index = static_cast<int32_t>(whole);
    }
    if (index > 99) index = 99;
    if (index < 0) index = 0;

    const int32_t t = edge_th_lut[index];
    return t < 20 ? 20 : t;
}

}  // extern "C"
