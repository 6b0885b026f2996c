#include "readiness/battery_readiness.h"

#include "ec/ec_channel.h"

#include "common/logging.h"
#include "ec/status_registers.h"
#include "common/result_codes.h"
#include "ulpmc_messages.h"

namespace {

// Below this state of charge (percent) of either battery the EC is not flashed.
constexpr unsigned kMinimumStateOfCharge = 10;

}  // namespace

bool check_state_of_charge() {
  std::uint8_t internal_soc = 0;
  if (!read_internal_soc(internal_soc)) {
    logger->error(kMsgBothSocsUnread);
    return false;
  }
  std::uint8_t external_soc = 0;
  if (!read_external_soc(external_soc)) {
    logger->error(kMsgBothSocsUnread);
    return false;
  }
  if (internal_soc < kMinimumStateOfCharge) {
    logger->error(kMsgInternalSocLow, kMinimumStateOfCharge);
    return false;
  }
  if (external_soc < kMinimumStateOfCharge) {
    logger->error(kMsgExternalSocLow, kMinimumStateOfCharge);
    return false;
  }
  return true;
}

std::int32_t check_battery_readiness(bool& power_pack_present) {
  power_pack_present = false;
  bool pack_present = false;
  if (!read_accessory_id(pack_present)) {
    logger->error(kMsgPackUnchecked);
    return kResultMachineNotReady;
  }
  // Read even without a power pack: both presence registers are always asked.
  bool pack_battery_present = false;
  if (!read_charging_status(pack_battery_present)) {
    logger->error(kMsgPackBatteryUnchecked);
    return kResultMachineNotReady;
  }
  if (pack_present && pack_battery_present && !check_state_of_charge()) {
    logger->error(kMsgBatteryTooLow);
    return kResultMachineNotReady;
  }
  power_pack_present = pack_present;
  return kResultSuccess;
}

bool battery_gate_applies(bool skip_batteries, std::uint32_t board_model) {
  const UlpmcBoardModel* model = ulpmc_board_model(board_model);
  return !skip_batteries && model != nullptr && model->readiness_gate != 0;
}
