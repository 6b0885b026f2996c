// The record of the devices a run is about to disable, kept on the machine where the next run
// finds it if this one never gets to enable them again (killed, power lost, console closed): a
// small text file, one device a line as the messages name them, in a folder of the tool's own
// under ProgramData (ULPMC_RECORD_FOLDER, ULPMC_RECORD_FILE).
#pragma once

#include <cstdint>
#include <string>

#include "common/logging.h"
#include "ulpmc_interface.h"

// A set of devices: bit (1 << UlpmcDevice) for each.
using DeviceSet = std::uint32_t;
constexpr DeviceSet device_bit(UlpmcDevice device) { return DeviceSet{1} << static_cast<std::uint32_t>(device); }

// The devices of the set as the messages name them, in the order of the table, ", " between.
std::string device_labels(DeviceSet devices);

// The devices the record names; lines that name no device are logged and left out. False when
// there is no record, or when it cannot be read (logged).
bool read_device_record(DeviceSet& devices);

// Replaces the record by one naming exactly `devices` (written whole, then put in place and on
// the disk before the call returns), or removes it when the set is empty. False (logged at
// `level`: ERROR, or WARNING for anything else) when it cannot.
bool write_device_record(DeviceSet devices, el::Level level);
