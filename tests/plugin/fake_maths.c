/* SPDX-License-Identifier: GPL-3.0-or-later */
/* A mathematics module with only some of its entry points, for the lookups. */
#include <kantelor/abi.h>

__attribute__((visibility("default"))) uint8_t CycMat(TA *A, int32_t b, int32_t l, TA *C, int32_t m);
__attribute__((visibility("default"))) void *MathLock(void);

uint8_t CycMat(TA *A, int32_t b, int32_t l, TA *C, int32_t m) {
    (void)A, (void)b, (void)l, (void)C, (void)m;
    return 0;
}

static int lockStandIn;
void *MathLock(void) { return &lockStandIn; }
