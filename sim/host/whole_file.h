// Files of the simulated machine are replaced whole: the bytes go to a temporary file beside the
// target, which a rename then puts in its place, so a reader in another process sees the old file
// or the new one, never a part of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Replaces the file at `path` with `size` bytes from `bytes`; its directory must exist. False
// with a message in `error` on failure, leaving no temporary file behind.
bool write_whole_file(const std::string& path, const void* bytes, std::size_t size, std::string& error);

// The same, creating the directories missing on the path first.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace sim
