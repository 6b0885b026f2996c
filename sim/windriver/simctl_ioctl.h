/* The test-only control device of the simulated EC driver (ulpmcsim.sys): what simctl.exe and the
 * Windows PnpSwitch.exe send it. Plain C, shared by the driver and the user-mode tools. */
#ifndef ULPMC_SIMCTL_IOCTL_H
#define ULPMC_SIMCTL_IOCTL_H

#include <stdint.h>

#include "ulpmc_interface.h"

/* Kernel names of the control device and its link; user mode opens SIMCTL_USER_PATH. */
#define SIMCTL_DEVICE_NAME L"\\Device\\ulpmcsimctl"
#define SIMCTL_LINK_NAME L"\\DosDevices\\ULPMCSIMCTL"
#define SIMCTL_USER_PATH L"\\\\.\\ULPMCSIMCTL"

/* Same device type as IOCTL_XFER_ULPMC, buffered, any access; functions 0x980.. so the codes can
 * never be mistaken for the EC exchange (function 0x904). */
#define SIMCTL_CODE(function) ((ULPMC_DEVICE_TYPE << 16) | ((uint32_t)(function) << 2))
/* In: a whole sim::Machine. Replaces the driver's machine; the EC interface link follows its
 * board. Fails with ERROR_BAD_LENGTH (24) or ERROR_INVALID_DATA (13). */
#define IOCTL_SIMCTL_UPLOAD SIMCTL_CODE(0x980)
/* Out: the driver's sim::Machine as it is now. */
#define IOCTL_SIMCTL_DOWNLOAD SIMCTL_CODE(0x981)
/* In: struct simctl_switch_request. Out: int32_t, the status PnpSwitch.exe exits with. */
#define IOCTL_SIMCTL_SWITCH SIMCTL_CODE(0x982)

/* In: a replay script as `ulpmc-sim replay` writes it (replay.script), at most SIMCTL_MAX_SCRIPT
 * bytes. From then on the EC channel and IOCTL_SIMCTL_SWITCH answer from the recording instead of
 * the machine, with a fresh replay state, and the EC interface link is the one of the board the
 * recording opens. Fails with ERROR_BAD_LENGTH (24) for a larger script, ERROR_INVALID_DATA (13)
 * for one the replay engine's check refuses, ERROR_NOT_SUPPORTED (50) for one that opens more than
 * one board's interface; the loaded replay, if any, then stays. */
#define IOCTL_SIMCTL_REPLAY_LOAD SIMCTL_CODE(0x983)
/* Drops the replay: the machine answers again and the link follows its board. */
#define IOCTL_SIMCTL_REPLAY_DROP SIMCTL_CODE(0x984)
/* Out: the replay's state (sim::replay::State, the format of replay.state); ERROR_NO_DATA (232)
 * when no replay is loaded. */
#define IOCTL_SIMCTL_REPLAY_STATE SIMCTL_CODE(0x985)

/* Far above the scripts of whole flashes (tens of KiB) and far below what the script format
 * allows (kMaxSteps steps and kMaxPool bytes); the driver keeps the script in its image. */
#define SIMCTL_MAX_SCRIPT (1024u * 1024u)

#define SIMCTL_GUID_SIZE 64u
#define SIMCTL_INSTANCE_SIZE 256u

/* Both texts NUL-terminated inside their arrays; the driver refuses them otherwise. */
struct simctl_switch_request {
  uint32_t enable; /* 1 enable, 0 disable */
  char class_guid[SIMCTL_GUID_SIZE];
  char instance_path[SIMCTL_INSTANCE_SIZE];
};

#endif
