#include "bsl/bsl_command.h"

#include "bsl/bsl_response.h"
#include "bsl/bsl_send.h"
#include "common/logging.h"
#include "common/platform.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

std::int32_t send_named_bsl_command(const char* name, const std::uint8_t* packet, std::uint16_t packet_length) {
  const std::int32_t result = send_bsl_command(packet, packet_length);
  if (result != kResultSuccess) logger->error(kMsgErrorSending, name);
  return result;
}

std::int32_t exchange_bsl_command(const char* name, const std::uint8_t* packet, std::uint16_t packet_length,
                                  std::uint16_t expected_length, std::uint8_t* core_response,
                                  std::uint16_t& bsl_length) {
  std::int32_t result = send_named_bsl_command(name, packet, packet_length);
  if (result != kResultSuccess) return result;
  Sleep(0);  // give the EC the rest of the time slice before asking for its answer
  result = read_bsl_response(expected_length, core_response, bsl_length);
  if (result != kResultSuccess) logger->error(kMsgErrorReceiving, name);
  return result;
}
