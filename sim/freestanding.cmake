# The parts of the simulated world written in the freestanding subset (no exceptions, no RTTI, no
# heap), listed once: the Linux world builds them as libraries (sim/CMakeLists.txt), the Windows
# test world into the kernel-mode driver and its user-mode tools (sim/windriver/CMakeLists.txt).

# The EC model, and its answerer.
set(ULPMC_EC_MODEL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/core/driver_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/ec_bootloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/ec_devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/ec_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/ec_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/model_answerer.cpp)

# The replay engine: a recorded run's script, answering instead of the model.
set(ULPMC_REPLAY_ENGINE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/replay/replay_script.cpp)
