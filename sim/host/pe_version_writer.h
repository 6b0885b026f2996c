// Driver files of the simulated machine written: a minimal but standard PE image whose .rsrc
// section holds a VS_VERSIONINFO resource (or none), as `ulpmc-sim driver install` puts it where
// the tool looks for the EC driver file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/pe_version_file.h"

namespace sim {

struct PeImageSpec {
  bool with_version_resource = true;  // false: the .rsrc section holds only an RCDATA resource
  bool pe32_plus = true;              // false: a 32-bit (PE32) image
  VersionQuad product = {{1, 0, 0, 0}};
  VersionQuad file = {{1, 0, 0, 0}};
  std::string description = "ULPMC simulated EC driver";  // FileDescription (ASCII)
};

// The whole file, ready to be written (host/whole_file.h).
std::vector<uint8_t> build_pe_image(const PeImageSpec& image_spec);

}  // namespace sim
