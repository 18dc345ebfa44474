/* The public header as a C11 translation unit. It reports the layout C sees,
 * so that the test can compare it with the C++ one. */
#include <kantelor/abi.h>

#include <stddef.h>

#define KAN_LAYOUT_C(type, field) offsetof(type, field)

size_t kan_c_layout(size_t *out, size_t capacity);

size_t kan_c_layout(size_t *out, size_t capacity) {
    const size_t values[] = {
#include "layout_list.inc"
    };
    const size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < n && i < capacity; ++i) out[i] = values[i];
    return n;
}
