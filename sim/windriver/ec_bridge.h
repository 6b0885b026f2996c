/* The EC model as plain C functions, so that the driver's WDM code stays in C: mingw-w64's
 * wdm.h does not compile as C++ (its Interlocked* inlines clash with intrin.h). */
#ifndef ULPMC_EC_BRIDGE_H
#define ULPMC_EC_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void ec_bridge_init(void);
/* Each returns 0 or the Win32 error code the model gives. */
uint32_t ec_bridge_open(void);
uint32_t ec_bridge_ioctl(const uint8_t* in, uint32_t in_length, uint8_t* out,
                         uint32_t out_capacity, uint32_t* bytes_returned);
uint32_t ec_bridge_close(void);

#ifdef __cplusplus
}
#endif

#endif
