/* The public headers compiled as C11, with their layout asserts: the size and field
 * offsets of every record as C sees them, for layout_test.cc to check. */
#include "cac.h"
#include "cac_lateral.h"
#include "cac_residual.h"
#include "layout.h"

const cac_layout_entry cac_c_layout[] = {
#include "records.h"
};
const size_t cac_c_layout_count = sizeof cac_c_layout / sizeof cac_c_layout[0];
