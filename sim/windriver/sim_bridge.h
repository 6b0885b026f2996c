/* The simulated machine as plain C functions, so that the driver's WDM code stays in C: mingw-w64's
 * wdm.h does not compile as C++ (its Interlocked* inlines clash with intrin.h). The machine lives
 * in the driver image; none of these may be called without the driver's lock held. */
#ifndef ULPMC_SIM_BRIDGE_H
#define ULPMC_SIM_BRIDGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A machine without an EC (board 0): nothing answers until a test uploads one. */
void sim_bridge_init(void);
/* The board of the current machine: 0 none, 1 Corvo8, 2 Tessel6, 3 Tessel8/10. */
uint32_t sim_bridge_board(void);

/* The EC channel. Each returns 0 or the Win32 error code the model gives. */
uint32_t sim_bridge_open(void);
uint32_t sim_bridge_ioctl(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                          uint32_t* bytes_returned);
uint32_t sim_bridge_close(void);

/* Size in bytes of a whole machine (the same as machine.bin). */
uint32_t sim_bridge_machine_size(void);
/* Replaces the machine by `length` bytes of another; 0, ERROR_BAD_LENGTH (24) or
 * ERROR_INVALID_DATA (13), and then the machine is unchanged. No handle holds the new machine. */
uint32_t sim_bridge_upload(const uint8_t* bytes, uint32_t length);
/* Copies the machine out; 0, or ERROR_INSUFFICIENT_BUFFER (122) when it does not fit. */
uint32_t sim_bridge_download(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned);

/* PnpSwitch.exe's job on the machine's devices: the status the tool exits with. */
int32_t sim_bridge_switch(const char* class_guid, const char* instance_path, uint32_t enable);

/* A recorded run replayed instead of the machine (sim/replay/replay_script.h), kept in the driver
 * image beside it (sim_replay_bridge.cpp). While a script is loaded, the EC channel and the
 * device switch answer from it; the machine stays as it was. */

/* Replaces the script by `length` bytes of another, with a fresh state: 0, ERROR_BAD_LENGTH (24)
 * for a script larger than SIMCTL_MAX_SCRIPT (simctl_ioctl.h), ERROR_INVALID_DATA (13) for one the engine's
 * check refuses, ERROR_NOT_SUPPORTED (50) for one in which more than one board's interface opens
 * (the driver has one EC device); on an error the loaded script, if any, stays. */
uint32_t sim_replay_load(const uint8_t* bytes, uint32_t length);
/* The machine answers again. */
void sim_replay_drop(void);
/* 1 while a script is loaded. */
uint32_t sim_replay_loaded(void);
/* The board whose interface the recording opens (0 when no open in it succeeds). */
uint32_t sim_replay_board(void);

/* The EC channel on the interface of sim_replay_board(), and PnpSwitch.exe: as replay_script.h,
 * except that the opens the recording shows on interfaces without a link are counted first. */
uint32_t sim_replay_open(void);
uint32_t sim_replay_ioctl(const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                          uint32_t* bytes_returned);
uint32_t sim_replay_close(void);
int32_t sim_replay_switch(const char* class_guid, const char* instance_path, uint32_t enable);

/* Copies the replay's state out (the format of replay.state); 0, ERROR_NO_DATA (232) without a
 * script, ERROR_INSUFFICIENT_BUFFER (122) when it does not fit. */
uint32_t sim_replay_state(uint8_t* out, uint32_t capacity, uint32_t* bytes_returned);

#ifdef __cplusplus
}
#endif

#endif
