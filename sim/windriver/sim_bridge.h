/* The simulated machine and the replay of a recorded run, kept in the driver image and reached
 * from the driver's C: mingw-w64's wdm.h does not compile as C++ (its Interlocked* inlines clash
 * with intrin.h). Both answer through core/answerer.h; the driver picks one when it starts and
 * whenever a replay is loaded or dropped. None of these may be called without the driver's lock
 * held. */
#ifndef ULPMC_SIM_BRIDGE_H
#define ULPMC_SIM_BRIDGE_H

#include <stdint.h>

#include "core/answerer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A machine without an EC (board 0): nothing answers until a test uploads one. */
void sim_bridge_init(void);
/* The machine as the answerer of the EC channel and the device switch. Its board is the machine's,
 * so an upload of another machine moves it. */
struct sim_answerer sim_bridge_model(void);

/* Replaces the machine by `length` bytes of another; 0, ERROR_BAD_LENGTH (24) or
 * ERROR_INVALID_DATA (13), and then the machine is unchanged. No handle holds the new machine. */
uint32_t sim_bridge_upload(const uint8_t* bytes, uint32_t length);
/* Copies the machine out; 0, or ERROR_INSUFFICIENT_BUFFER (122) when it does not fit. */
uint32_t sim_bridge_download(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned);

/* A recorded run replayed instead of the machine (sim/replay/replay_script.h), kept in the driver
 * image beside it (sim_replay_bridge.cpp). The machine stays as it was meanwhile. */

/* Replaces the script by `length` bytes of another, with a fresh state: 0, ERROR_BAD_LENGTH (24)
 * for a script larger than SIMCTL_MAX_SCRIPT (simctl_ioctl.h), ERROR_INVALID_DATA (13) for one the
 * engine's check refuses, ERROR_NOT_SUPPORTED (50) for one in which more than one board's interface
 * opens (the driver has one EC device); on an error the loaded script, if any, stays. */
uint32_t sim_replay_load(const uint8_t* bytes, uint32_t length);
/* Forgets the script. */
void sim_replay_drop(void);
/* 1 while a script is loaded. */
uint32_t sim_replay_loaded(void);
/* The loaded replay as the answerer: its board is the one whose interface the recording opens (0
 * when no open in it succeeds), and the recording's opens of the other boards, which have no link,
 * are counted as it shows them. Only while a script is loaded. */
struct sim_answerer sim_replay_answerer(void);

/* Copies the replay's state out (the format of replay.state); 0, ERROR_NO_DATA (232) without a
 * script, ERROR_INSUFFICIENT_BUFFER (122) when it does not fit. */
uint32_t sim_replay_state(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned);

#ifdef __cplusplus
}
#endif

#endif
