/* The test-only control device of the simulated EC driver (ulpmcsim.sys): what simctl.exe and the
 * Windows PnpSwitch.exe send it. Plain C, shared by the driver and the user-mode tools. */
#ifndef ULPMC_SIMCTL_IOCTL_H
#define ULPMC_SIMCTL_IOCTL_H

#include <stdint.h>

#include "common/ulpmc_interface.h"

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

#define SIMCTL_GUID_SIZE 64u
#define SIMCTL_INSTANCE_SIZE 256u

/* Both texts NUL-terminated inside their arrays; the driver refuses them otherwise. */
struct simctl_switch_request {
  uint32_t enable; /* 1 enable, 0 disable */
  char class_guid[SIMCTL_GUID_SIZE];
  char instance_path[SIMCTL_INSTANCE_SIZE];
};

#endif
