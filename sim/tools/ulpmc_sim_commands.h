// The subcommands of ulpmc-sim, one file each, and the names they share.
#pragma once

#include <stdint.h>

#include <string>

#include "core/ec_machine.h"

// `ulpmc-sim driver ...`: the driver file of the simulated machine. `dir` is the machine
// directory; argv[0] is the word "driver" and argv[1..argc-1] its arguments. Returns the exit
// status of the program.
int run_driver_command(const std::string& dir, int argc, char** argv);

// The other subcommands, with the same argument convention (argv[0] is the subcommand's name).
int run_init_command(const std::string& dir, int argc, char** argv);
int run_set_command(const std::string& dir, int argc, char** argv);
int run_status_command(const std::string& dir, int argc, char** argv);
int run_dump_command(const std::string& dir, int argc, char** argv);
int run_replay_command(const std::string& dir, int argc, char** argv);
int run_record_command(const std::string& dir, int argc, char** argv);

namespace simcli {

// Exit statuses of ulpmc-sim.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // the machine cannot be loaded or saved, a file not written
constexpr int kExitBadInput = 2;  // unknown command, board, key or value

// A board as --board and the status name it (the board table's sim name), or as the messages do.
const char* board_name(uint32_t board);   // "none" for no board
const char* board_label(uint32_t board);  // "none" for no board
bool parse_board(const std::string& text, sim::Board& board);
std::string board_choices(const char* separator);  // the names --board takes, in the table's order
const char* device_name(uint32_t device);          // "battery0" ... "touchpanel", "unknown"
bool parse_device(const std::string& text, uint32_t& device);
const char* fault_name(uint32_t kind);  // "interface-absent" ...
bool parse_fault(const std::string& text, uint32_t& kind);

// Unsigned numbers in decimal or with a 0x prefix in hexadecimal, no sign, within `max`.
bool parse_number(const std::string& text, uint32_t max, uint32_t& value);
bool parse_signed(const std::string& text, int32_t& value);
// "W1.W2", each word 0 to 65535 in decimal.
bool parse_version(const std::string& text, uint16_t& major, uint16_t& minor);

// The whole of a regular file of at most 64 MiB (a log, a firmware file); false with the reason.
bool read_text_file(const std::string& path, std::string& text, std::string& error);

}  // namespace simcli
