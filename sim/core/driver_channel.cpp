// The driver's side of the EC channel: one exclusive handle per exchange, IOCTL_XFER_ULPMC
// carrying register requests to the application or packets to the bootloader.
#include "core/driver_channel.h"
#include "core/ec_faults.h"
#include "core/ec_machine.h"

#include <string.h>

#include "core/ec_internal.h"
#include "core/win32_errors.h"

namespace sim {

namespace {

uint32_t fault_bit(FaultKind kind) { return 1u << static_cast<uint32_t>(kind); }

bool exchange_fault(const Machine& m, FaultKind kind) { return (m.exchange_faults & fault_bit(kind)) != 0; }

uint32_t value_or(const Machine& m, FaultKind kind, uint32_t fallback) {
  return m.faults[kind].value != 0 ? m.faults[kind].value : fallback;
}

void put_word(uint8_t* reply, uint16_t value) {
  reply[0] = static_cast<uint8_t>(value & 0xFFu);
  reply[1] = static_cast<uint8_t>(value >> 8);
}

// The application's answer to a one-byte register request; 0 bytes for anything it does not know.
uint32_t answer_register(const Machine& m, uint8_t request, uint8_t* reply) {
  uint16_t words[2];
  char text[kVersionStringLength];
  switch (request) {
    case kRegisterFwVersion:
      machine_reported_version(m, words, text);
      put_word(reply, words[0]);
      put_word(reply + 2, words[1]);
      return ULPMC_VERSION_REPLY_LENGTH;
    case kRegisterFwVersionString:
      machine_reported_version(m, words, text);
      memcpy(reply, text, kVersionStringLength);
      return kVersionStringLength;
    case kRegisterAccessoryId:
      put_word(reply, m.registers.accessory_id);
      return ULPMC_STATUS_REPLY_LENGTH;
    case kRegisterChargingStatus:
      put_word(reply, m.registers.charging_status);
      return ULPMC_STATUS_REPLY_LENGTH;
    case kRegisterInternalSoc:
      put_word(reply, m.registers.internal_soc);
      return ULPMC_STATUS_REPLY_LENGTH;
    case kRegisterExternalSoc:
      put_word(reply, m.registers.external_soc);
      return ULPMC_STATUS_REPLY_LENGTH;
    default:
      return 0;
  }
}

uint32_t deliver(Machine& m, const uint8_t* reply, uint32_t length, uint8_t* out, uint32_t out_capacity) {
  uint32_t n = length < out_capacity ? length : out_capacity;
  if (exchange_fault(m, kFaultShortReply) && m.faults[kFaultShortReply].value < n) {
    n = m.faults[kFaultShortReply].value;
  }
  if (n > 0 && out != nullptr) memcpy(out, reply, n);
  return out != nullptr ? n : 0;
}

}  // namespace

uint32_t machine_open(Machine& m) {
  m.counters.exchanges++;
  if (m.handle_open != 0) return SIM_ERROR_SHARING_VIOLATION;
  // Every channel rule counts this open; the ones that fire shape the whole exchange.
  m.exchange_faults = 0;
  const FaultKind channel[] = {kFaultInterfaceAbsent, kFaultOpenRefused, kFaultIoctlFailure, kFaultCloseFailure,
                               kFaultShortReply};
  for (FaultKind kind : channel) {
    if (machine_fault_hits(m, kind, 0)) m.exchange_faults |= fault_bit(kind);
  }
  if (exchange_fault(m, kFaultInterfaceAbsent)) {
    m.exchange_faults = 0;
    return SIM_ERROR_FILE_NOT_FOUND;
  }
  if (exchange_fault(m, kFaultOpenRefused)) {
    const uint32_t code = value_or(m, kFaultOpenRefused, SIM_ERROR_ACCESS_DENIED);
    m.exchange_faults = 0;
    return code;
  }
  m.handle_open = 1;
  return 0;
}

uint32_t machine_ioctl(Machine& m, const uint8_t* in, uint32_t in_length, uint8_t* out, uint32_t out_capacity,
                       uint32_t* bytes_returned) {
  if (bytes_returned != nullptr) *bytes_returned = 0;
  if (m.handle_open == 0) return SIM_ERROR_INVALID_HANDLE;
  m.counters.ioctls++;
  if (exchange_fault(m, kFaultIoctlFailure)) {
    return value_or(m, kFaultIoctlFailure, SIM_ERROR_GEN_FAILURE);
  }
  if (in == nullptr) in_length = 0;

  uint32_t returned = 0;
  if (in_length == 1 && in[0] == ULPMC_ENTER_BOOTLOADER) {
    // Also inside the bootloader: the entry byte starts a new, locked session.
    bsl_enter(m);
  } else if (m.mode == kModeApplication) {
    if (in_length == 1) {
      uint8_t reply[kVersionStringLength];
      const uint32_t length = answer_register(m, in[0], reply);
      returned = deliver(m, reply, length, out, out_capacity);
    }
  } else if (in_length > 0) {
    bsl_receive(m, in, in_length);
    if (out_capacity > 0 && out != nullptr && m.bsl.reply_length == 1) {
      // A register request (a request with its reply in the same exchange) reaches the
      // bootloader as a packet with a bad header: its one-byte NAK is the whole answer.
      returned = deliver(m, m.bsl.reply, m.bsl.reply_length, out, out_capacity);
      m.bsl.reply_length = 0;
    }
  } else if (out_capacity > 0 && out != nullptr) {
    // A read collects the whole pending frame; what does not fit the buffer is lost.
    returned = deliver(m, m.bsl.reply, m.bsl.reply_length, out, out_capacity);
    m.bsl.reply_length = 0;
  }
  if (bytes_returned != nullptr) *bytes_returned = returned;
  return 0;
}

uint32_t machine_close(Machine& m) {
  if (m.handle_open == 0) return SIM_ERROR_INVALID_HANDLE;
  // The handle is gone even when the close reports a failure.
  m.handle_open = 0;
  const bool fails = exchange_fault(m, kFaultCloseFailure);
  m.exchange_faults = 0;
  return fails ? value_or(m, kFaultCloseFailure, SIM_ERROR_INVALID_HANDLE) : 0;
}

}  // namespace sim
