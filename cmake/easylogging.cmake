# Easylogging++ from Debian's libeasyloggingpp-dev, its .cc compiled once into a static library.
# The header is copied into the build tree so that the mingw-w64 build can add its directory
# without pulling in the Linux system headers that live beside it.
find_file(ELPP_HEADER easylogging++.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_file(ELPP_SOURCE easylogging++.cc PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(ELPP_DIR ${CMAKE_BINARY_DIR}/third_party/easylogging)
configure_file(${ELPP_HEADER} ${ELPP_DIR}/easylogging++.h COPYONLY)
configure_file(${ELPP_SOURCE} ${ELPP_DIR}/easylogging++.cc COPYONLY)

add_library(easylogging STATIC ${ELPP_DIR}/easylogging++.cc)
target_include_directories(easylogging SYSTEM PUBLIC ${ELPP_DIR})
# No log file opened before the tool has read its configuration (the default one would land in
# whatever folder the tool was started from); the tool names myeasylog.log itself when it uses it.
target_compile_definitions(easylogging PUBLIC ELPP_NO_DEFAULT_LOG_FILE)
# The library's own source is not ours to fix; keep its warnings quiet.
target_compile_options(easylogging PRIVATE -w)
