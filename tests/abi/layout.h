/* One entry of the layout table: a record's size (field "") or a field's offset,
 * as the compiler of the including file sees it, and what it must be. */
#ifndef CAC_TEST_LAYOUT_H
#define CAC_TEST_LAYOUT_H

#include <stddef.h>

typedef struct cac_layout_entry {
    const char *record;
    const char *field;
    size_t actual;
    size_t ilp32, lp64;
} cac_layout_entry;

#ifdef __cplusplus
extern "C" {
#endif
extern const cac_layout_entry cac_c_layout[];
extern const size_t cac_c_layout_count;
#ifdef __cplusplus
}
#endif

#define CAC_RECORD(type, ilp32, lp64) {#type, "", sizeof(type), ilp32, lp64},
#define CAC_FIELD(type, field, ilp32, lp64) {#type, #field, offsetof(type, field), ilp32, lp64},

#endif
