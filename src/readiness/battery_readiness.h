// The readiness of the batteries of a board with a power pack, decided from EC registers before any
// battery is taken out of service.
#pragma once

#include <cstdint>

// 0 when the batteries may be disabled, 8 when the run must stop. power_pack_present tells
// whether the power pack (with its own battery device) is attached; false unless it was read.
std::int32_t check_battery_readiness(bool& power_pack_present);

// True when the internal and the external battery both hold at least 10 percent; false, after
// logging why, when one holds less or a read fails.
bool check_state_of_charge();

// Whether the battery readiness gate applies to this run: on a board model whose row in the board
// table has the gate (the board model the EC channel found), unless /b is given. The check only
// (/c) and the disabling phase both ask here.
bool battery_gate_applies(bool skip_batteries, std::uint32_t board_model);
