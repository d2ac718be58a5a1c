# A program on the serial port layer, in one call from its own folder:
#
#   kavrel_program(NAME <NAME> ENTRY <function>
#                  SOURCES <file>... DOS_SOURCES <file>...
#                  [LIBRARIES <target>...] [MAX_SIZE <bytes>]
#                  [LIBRARY <target>] [OUTPUT_DIRECTORY <dir>])
#
# makes
# - the host library kavrel_<name> (lower case; LIBRARY names it otherwise)
#   of SOURCES, whose view is
#   the program's folder (its headers, included as "examples/<name>/...");
#   it links LIBRARIES (the layers and helpers it uses; its header may name
#   theirs);
# - with the DOS build on, <NAME>.COM in the folder's build directory
#   (target <name>_com, dos/KavrelDos.cmake) from DOS_SOURCES, the small
#   file that defines program_main() by calling ENTRY, with the same
#   libraries compiled again for real mode; with MAX_SIZE, a ctest (label
#   dos) that checks its size (OUTPUT_DIRECTORY puts the .COM elsewhere);
# - its entry in kavrel-sim's registry: `kavrel-sim --program=<name>` runs
#   ENTRY, declared as
#       uint8_t ENTRY(const uint8_t* tail, uint16_t size);
#   on the simulated PC, and `kavrel-sim --help` lists it
#   (kavrel_sim_program below).
#
# A DOS_SOURCES file outside the folder (dos/file_services.cpp, the DOS file
# services) is named with its path.
function(kavrel_program)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;ENTRY;MAX_SIZE;LIBRARY;OUTPUT_DIRECTORY"
                        "SOURCES;DOS_SOURCES;LIBRARIES")
  foreach(required NAME ENTRY SOURCES DOS_SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kavrel_program(${ARG_NAME}): no ${required}")
    endif()
  endforeach()
  string(TOLOWER ${ARG_NAME} name)
  set(library kavrel_${name})
  if(ARG_LIBRARY)
    set(library ${ARG_LIBRARY})
  endif()
  add_library(${library} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  kavrel_view(view ${name} ${folder})
  target_include_directories(${library} PUBLIC ${view})
  target_link_libraries(${library} PUBLIC ${ARG_LIBRARIES} kavrel_hw)
  if(KAVREL_DOS)
    set(more)
    if(ARG_MAX_SIZE)
      list(APPEND more MAX_SIZE ${ARG_MAX_SIZE})
    endif()
    if(ARG_OUTPUT_DIRECTORY)
      list(APPEND more OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
    endif()
    kavrel_dos_program(${ARG_NAME} SERIAL
      LIBRARIES ${library} ${ARG_LIBRARIES}
      SOURCES ${ARG_DOS_SOURCES}
      ${more})
  endif()
  kavrel_sim_program(NAME ${ARG_NAME} ENTRY ${ARG_ENTRY} LIBRARY ${library})
endfunction()

# An entry of kavrel-sim's registry: `--program=<name>` (NAME in lower case)
# runs ENTRY of the host library LIBRARY.  kavrel_program calls it.  The
# registry (tools/kavrel-sim/) is made from these entries, in the order of
# the calls.
function(kavrel_sim_program)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;ENTRY;LIBRARY" "")
  string(TOLOWER ${ARG_NAME} name)
  set_property(GLOBAL APPEND PROPERTY KAVREL_SIM_PROGRAM_NAMES ${name})
  set_property(GLOBAL APPEND PROPERTY KAVREL_SIM_PROGRAM_ENTRIES ${ARG_ENTRY})
  set_property(GLOBAL APPEND PROPERTY KAVREL_SIM_PROGRAM_LIBRARIES ${ARG_LIBRARY})
endfunction()
