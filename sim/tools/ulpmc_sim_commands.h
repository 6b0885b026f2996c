// The subcommands of ulpmc-sim, one file each, and the names they share.
#pragma once

#include <stdint.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "core/ec_machine.h"

namespace simcli {

// Exit statuses of ulpmc-sim.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // the machine cannot be loaded or saved, a file not written
constexpr int kExitBadInput = 2;  // unknown command, board, key or value

// A subcommand on the command line, and what runs it once the line is parsed: `dir` is the
// machine directory; the result is the exit status of the program.
struct Command {
  CLI::App* app;
  std::function<int(const std::string& dir)> run;
};

// Each adds its subcommand (with its options and help) to ulpmc-sim's command line.
Command add_init_command(CLI::App& parent);
Command add_set_command(CLI::App& parent);
Command add_status_command(CLI::App& parent);
Command add_dump_command(CLI::App& parent);
Command add_driver_command(CLI::App& parent);
Command add_replay_command(CLI::App& parent);
Command add_record_command(CLI::App& parent);

// An option's value refused with `message`: the command line's error, exit status kExitBadInput.
[[noreturn]] void refuse(const std::string& option, const std::string& message);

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
