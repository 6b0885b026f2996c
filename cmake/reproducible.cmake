# The Windows build gives the same bytes wherever and whenever it runs (scripts/reproducible.sh
# proves it):
# - __FILE__ and any debug paths name files relative to the source or build folder, never the
#   folder itself (the logging library's header uses __FILE__, and the build copies that header
#   into the build folder). GCC takes the last map that matches, so the build folder, which may
#   lie inside the source folder, comes last.
# - the linker writes no time into the PE header;
# - static libraries carry no times, owners or modes (they do not reach the exe, but they are
#   inputs to it).
if(WIN32)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
  add_link_options(-Wl,--no-insert-timestamp)
  foreach(language C CXX)
    set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()
endif()
