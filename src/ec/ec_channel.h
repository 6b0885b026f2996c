// The EC channel: every exchange with the EC is one IOCTL_XFER_ULPMC request to the driver.
#pragma once

#include <cstdint>

#include "ulpmc_interface.h"

// Board model whose EC interface answered: 0 until the first successful open, then its number in
// the board table (ulpmc_interface.h) for the life of the process.
std::uint32_t ec_board_model();

// Starts the channel over as a new process would: the next exchange probes the board models again.
void forget_ec_board_model();

// The board model's name as messages give it (the board table's); "unknown" for 0.
const char* board_model_name(std::uint32_t board_model);

// Opens the EC interface, makes one request and closes it again. True when all three worked.
bool ulpmc_transfer(const std::uint8_t* request, std::uint32_t request_length, std::uint8_t* reply,
                    std::uint32_t reply_length, std::uint32_t& bytes_returned);

// Sends bytes with no reply expected: 0, or 5 when the exchange failed.
std::int32_t ec_write(const std::uint8_t* bytes, std::uint32_t length);

// Fetches a reply of the expected length without sending: 0, or 5 when the exchange failed.
std::int32_t ec_read(std::uint8_t* buffer, std::uint32_t expected_length);
