/* What answers the tool in the simulated world: the EC channel (open, request, close) and
   PnpSwitch.exe's device switch. The EC model answers, or the replay of a recorded run does; each
   is one table of these functions over its own state. A host (the Linux stand-in, a PnpSwitch stand-in, the kernel-mode
   driver) picks its answerer when it starts, or when a replay is loaded or dropped, and then calls through it.

   Plain C, so the kernel-mode driver's WDM code calls it too. Every function returns 0 or the
   Win32 error code the call fails with, but switch_device, which returns PnpSwitch.exe's exit
   status. */
#ifndef ULPMC_SIM_ANSWERER_H
#define ULPMC_SIM_ANSWERER_H

#include <stdint.h>

/* The board of an answerer that every EC interface path reaches: its open decides. */
#define SIM_EVERY_BOARD 0xFFFFFFFFu

/* PnpSwitch.exe's status when there is no machine to switch in (ERROR_PATH_NOT_FOUND). */
#define SIM_SWITCH_NO_MACHINE 3

struct sim_answerer_kind {
  /* The board whose EC interface path leads to this answerer (0 none, else its number in the
     board table of ulpmc_interface.h), or SIM_EVERY_BOARD. */
  uint32_t (*board)(void* self);
  /* An open of the interface of `board`; a handle is held until close. */
  uint32_t (*open)(void* self, uint32_t board);
  /* One IOCTL_XFER_ULPMC request on the open handle: `in_length` bytes sent, up to `out_capacity`
     bytes of reply; *bytes_returned is the count the request reports. */
  uint32_t (*request)(void* self, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                      uint32_t* bytes_returned);
  uint32_t (*close)(void* self);
  /* One run of PnpSwitch.exe /c class_guid /d instance_path /e true|false (enable 1 or 0). */
  int32_t (*switch_device)(void* self, const char* class_guid, const char* instance_path, uint32_t enable);
};

struct sim_answerer {
  const struct sim_answerer_kind* kind;
  void* self;
};

/* Whether an open of the interface of `board` reaches the answerer at all. */
static inline int sim_answerer_reached_by(struct sim_answerer answerer, uint32_t board) {
  const uint32_t reached = answerer.kind->board(answerer.self);
  return board != 0 && (reached == SIM_EVERY_BOARD || reached == board);
}

#endif /* ULPMC_SIM_ANSWERER_H */
