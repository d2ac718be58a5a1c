# Building real-mode DOS .COM programs with the host's g++ (-m16).
#
#   kavrel_dos_program(<NAME> SOURCES <file>... [MAX_SIZE <bytes>])
#
# builds ${CMAKE_CURRENT_BINARY_DIR}/<NAME>.COM and its link map <NAME>.map
# as part of the default build (target <name>_com, lower case).  The program
# gets the DOS start-up of this folder (crt0.S, start.cpp) and the platform
# services of hw/platform.h (platform.cpp, memory.cpp); its SOURCES define
#     uint8_t program_main(const uint8_t* tail, uint16_t size);
# (declared in dos/dos.h), which the start-up calls with the command tail and
# whose result is the exit code.  A program that uses the serial port layer
# calls serial_startup() first.  With MAX_SIZE, a ctest (label dos) checks
# the size of the file.  The function may be called from any directory once
# this file has been included.
#
# The objects are compiled by custom commands, not as CMake targets, so that
# no host compile option (sanitizers, coverage) reaches the -m16 code.

set(KAVREL_DOS_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH
    "g++ used to compile real-mode code with -m16")
find_program(KAVREL_DOS_LD NAMES ld REQUIRED)
find_program(KAVREL_DOS_NM NAMES nm REQUIRED)

# The compile flags for real-mode C++ code, in `out_var`.
function(kavrel_dos_cxx_flags out_var)
  get_filename_component(source_root ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  set(${out_var}
    -m16 -march=i386 -Os -std=c++17
    -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-threadsafe-statics -fno-stack-protector
    -mpreferred-stack-boundary=2 -mgeneral-regs-only
    --param=min-pagesize=0
    -ffunction-sections -fdata-sections
    -nostdlib -Wall -Wextra -Werror
    -I${source_root}
    PARENT_SCOPE)
endfunction()

function(kavrel_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MAX_SIZE" "SOURCES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "kavrel_dos_program(${name}): no SOURCES")
  endif()
  set(dos_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  get_filename_component(source_root ${dos_dir} DIRECTORY)
  kavrel_dos_cxx_flags(cxx_flags)
  set(runtime_sources
    ${dos_dir}/crt0.S ${dos_dir}/start.cpp ${dos_dir}/platform.cpp ${dos_dir}/memory.cpp)

  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects)
  set(objects)
  foreach(source IN LISTS runtime_sources ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${source_root} ${source})
    string(MAKE_C_IDENTIFIER ${relative} stem)
    set(object ${object_dir}/${stem}.o)
    if(source MATCHES "\\.S$")
      set(flags -x assembler-with-cpp -m16)
    else()
      set(flags ${cxx_flags})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${KAVREL_DOS_CXX} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building real-mode object ${name}.objects/${stem}.o"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  # The symbol check runs first: ld itself would let an unresolved weak
  # reference through as address 0.
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  add_custom_command(
    OUTPUT ${program} ${map}
    COMMAND sh ${dos_dir}/check_symbols.sh ${KAVREL_DOS_NM} ${dos_dir}/kavrel.ld ${objects}
    COMMAND ${KAVREL_DOS_LD} -m elf_i386 -nostdlib --gc-sections --orphan-handling=error
            -T ${dos_dir}/kavrel.ld -Map=${map} -o ${program} ${objects}
    DEPENDS ${objects} ${dos_dir}/kavrel.ld ${dos_dir}/check_symbols.sh
    COMMENT "Linking ${name}.COM"
    VERBATIM)
  string(TOLOWER ${name} target)
  add_custom_target(${target}_com ALL DEPENDS ${program})

  if(ARG_MAX_SIZE)
    add_test(NAME ${target}_com_fits_size_budget
             COMMAND ${CMAKE_COMMAND} -DFILE=${program} -DMAX_SIZE=${ARG_MAX_SIZE}
                     -P ${dos_dir}/check_size.cmake)
    set_tests_properties(${target}_com_fits_size_budget PROPERTIES LABELS dos)
  endif()
endfunction()
