# Building real-mode DOS .COM programs with the host's g++ (-m16).
#
#   kavrel_dos_program(<NAME> [SERIAL] [LIBRARIES <target>...] SOURCES <file>...
#                      [MAX_SIZE <bytes>] [OUTPUT_DIRECTORY <dir>])
#
# builds <dir>/<NAME>.COM (by default in ${CMAKE_CURRENT_BINARY_DIR}) as part
# of the default build (target <name>_com, lower case), with its link map
# <NAME>.map and the same program as an ELF file with symbols, <NAME>.elf, to
# read with `objdump -d -m i8086 <NAME>.elf`.  The program gets the DOS
# start-up of this folder (crt0.S, start.cpp) and the platform services of
# hw/platform.h (platform.cpp, memory.cpp); its SOURCES define
#     uint8_t program_main(const uint8_t* tail, uint16_t size);
# (declared in hw/platform.h), which the start-up calls with the command tail and
# whose result is the exit code.  LIBRARIES are the host library targets of
# the portable code the program uses (kavrel_serial, kavrel_console, its own,
# ...): their sources are compiled again here, each with the includes its
# target has on the host.  The SOURCES see what those targets offer (their
# interface), a source of dos/ sees hw/ and dos/ only.  A program that links
# the serial port layer says SERIAL, which adds the receive interrupt entry
# (receive_entry.S and receive_entry() of hw/platform.h) and the layer's
# start-up: the DOS start-up calls serial_startup() before program_main()
# (receive_entry.cpp, the one file of dos/ that sees serial/), so the
# program need not.  With MAX_SIZE, a ctest (label dos) checks the size of
# the file.  The function may be called from any directory once this file
# has been included.
#
# The objects are compiled by custom commands, not as CMake targets, so that
# no host compile option (sanitizers, coverage) reaches the -m16 code.

set(KAVREL_DOS_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH
    "g++ used to compile and link real-mode code with -m16")
if(KAVREL_DOS_CXX STREQUAL CMAKE_CXX_COMPILER AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "The DOS programs need g++ (-m16); set KAVREL_DOS_CXX to it")
endif()
find_program(KAVREL_DOS_NM NAMES nm REQUIRED)
find_program(KAVREL_DOS_OBJCOPY NAMES objcopy REQUIRED)

# The compile flags for real-mode C++ code, in `out_var`.  The code is
# compiled for link-time optimisation: across the layers most calls are to
# small functions (one port access, one DOS call), and with every call
# carrying 32-bit operand prefixes, inlining them across files saves about a
# fifth of the program.  g++ keeps the frame pointer in -m16 code even at
# -Os; without it every function with locals is some bytes shorter.  Data
# is aligned only as the ABI needs (-malign-data=abi), not padded for speed.
# -Oz (size before speed in every choice) and -fno-expensive-optimizations
# together take about 120 bytes off KAVREL.COM: the "expensive" passes pick
# forms that are quicker on a modern CPU but, with a 32-bit prefix on each
# instruction, longer in real-mode code.  Four passes more are left out for
# the same reason (value ranges, loop invariants, forward propagation, full
# redundancy elimination): measured on KAVREL.COM together, another 40
# bytes.  Leaving a pass out never changes what the code does.
function(kavrel_dos_cxx_flags out_var)
  set(${out_var}
    -m16 -march=i386 -Oz -fno-expensive-optimizations
    -fno-tree-vrp -fno-move-loop-invariants -fno-forward-propagate -fno-tree-fre -std=c++17
    -ffreestanding -fno-exceptions -fno-rtti -fno-pic
    -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-threadsafe-statics -fno-stack-protector
    -fomit-frame-pointer
    -mpreferred-stack-boundary=2 -mgeneral-regs-only -malign-data=abi
    --param=min-pagesize=0
    -ffunction-sections -fdata-sections -flto
    -nostdlib -Wall -Wextra -Werror
    PARENT_SCOPE)
endfunction()

# What the sources of dos/ see: hw/ and dos/ (receive_entry.cpp serial/ too).
kavrel_view(KAVREL_DOS_VIEW dos hw dos)

# -I flags for the include directories `dirs` (a list that may hold
# generator expressions), in `out_var`; for a custom command with
# COMMAND_EXPAND_LISTS.
function(kavrel_dos_include_flags out_var dirs)
  set(${out_var} "$<$<BOOL:${dirs}>:-I$<JOIN:${dirs},;-I>>" PARENT_SCOPE)
endfunction()

# The link flags (after the compile flags, for the g++ driver), in `out_var`,
# with the link map written to `map`.
function(kavrel_dos_link_flags out_var map)
  set(${out_var}
    -static -no-pie -nostartfiles
    -Wl,-m,elf_i386,--build-id=none,--gc-sections,--orphan-handling=error
    -Wl,--no-warn-rwx-segments,-T,${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kavrel.ld,-Map=${map}
    PARENT_SCOPE)
endfunction()

function(kavrel_dos_program name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "SERIAL" "MAX_SIZE;OUTPUT_DIRECTORY" "SOURCES;LIBRARIES")
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "kavrel_dos_program(${name}): no SOURCES")
  endif()
  set(dos_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  get_filename_component(source_root ${dos_dir} DIRECTORY)
  kavrel_dos_cxx_flags(cxx_flags)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_OUTPUT_DIRECTORY)
    set(out_dir ${ARG_OUTPUT_DIRECTORY})
  endif()
  set(map ${out_dir}/${name}.map)
  kavrel_dos_link_flags(link_flags ${map})
  set(runtime_sources
    ${dos_dir}/crt0.S ${dos_dir}/start.cpp ${dos_dir}/platform.cpp ${dos_dir}/memory.cpp)
  if(ARG_SERIAL)
    list(APPEND runtime_sources ${dos_dir}/receive_entry.S ${dos_dir}/receive_entry.cpp)
  endif()

  # Each source with the include directories it may use: dos/ its own, a
  # library's source its target's, the program's own what its libraries
  # offer.
  kavrel_dos_include_flags(dos_includes ${KAVREL_DOS_VIEW})
  kavrel_dos_include_flags(glue_includes
    "${KAVREL_DOS_VIEW};$<TARGET_PROPERTY:kavrel_serial,INTERFACE_INCLUDE_DIRECTORIES>")
  set(library_sources_all)
  set(program_dirs)
  foreach(library IN LISTS ARG_LIBRARIES)
    get_target_property(library_sources ${library} SOURCES)
    get_target_property(library_dir ${library} SOURCE_DIR)
    kavrel_dos_include_flags(library_includes "$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>")
    foreach(source IN LISTS library_sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${library_dir})
      list(APPEND library_sources_all ${source})
      set(includes_of_${source} "${library_includes}")
    endforeach()
    list(APPEND program_dirs "$<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()
  kavrel_dos_include_flags(program_includes "${program_dirs}")
  set(own_sources)
  foreach(source IN LISTS runtime_sources ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    list(APPEND own_sources ${source})
    string(FIND "${source}" "${dos_dir}/" in_dos)
    if(source STREQUAL ${dos_dir}/receive_entry.cpp)
      set(includes_of_${source} "${glue_includes}")
    elseif(in_dos EQUAL 0)
      set(includes_of_${source} "${dos_includes}")
    else()
      set(includes_of_${source} "${program_includes}")
    endif()
  endforeach()
  # The start-up first, as the link has always had it.
  set(all_sources ${own_sources})
  list(LENGTH runtime_sources runtime_count)
  list(INSERT all_sources ${runtime_count} ${library_sources_all})

  set(object_dir ${out_dir}/${name}.objects)
  file(MAKE_DIRECTORY ${object_dir})
  set(objects)
  foreach(source IN LISTS all_sources)
    file(RELATIVE_PATH relative ${source_root} ${source})
    string(MAKE_C_IDENTIFIER ${relative} stem)
    set(object ${object_dir}/${stem}.o)
    if(source MATCHES "\\.S$")
      set(flags -x assembler-with-cpp -m16)
    elseif(source STREQUAL ${dos_dir}/memory.cpp)
      # Calls to memcpy and memset can appear only when the optimised code
      # is generated, after link-time optimisation has dropped what nothing
      # called: so these stay ordinary code.
      set(flags ${cxx_flags} -fno-lto)
    else()
      set(flags ${cxx_flags})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${KAVREL_DOS_CXX} ${flags} "${includes_of_${source}}" -MD -MF ${object}.d
              -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building real-mode object ${name}.objects/${stem}.o"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  # The symbol check runs on the objects before the link: ld itself lets an
  # unresolved weak reference through as address 0, and leaves no trace of
  # it in the linked file.  The link makes an ELF file with symbols (for
  # objdump and the map); objcopy cuts the .COM image out of it.
  set(elf ${out_dir}/${name}.elf)
  set(program ${out_dir}/${name}.COM)
  set(script ${dos_dir}/kavrel.ld)
  add_custom_command(
    OUTPUT ${program} ${elf} ${map}
    COMMAND sh ${dos_dir}/check_symbols.sh ${KAVREL_DOS_NM} ${script} ${objects}
    COMMAND ${KAVREL_DOS_CXX} ${cxx_flags} ${link_flags} -o ${elf} ${objects}
    COMMAND ${KAVREL_DOS_OBJCOPY} -O binary ${elf} ${program}
    COMMAND ${CMAKE_COMMAND} -DFILE=${program} -P ${dos_dir}/check_size.cmake
    DEPENDS ${objects} ${script} ${dos_dir}/check_symbols.sh
    COMMENT "Linking ${name}.COM"
    VERBATIM)
  string(TOLOWER ${name} target)
  add_custom_target(${target}_com ALL DEPENDS ${program})
  set_property(GLOBAL APPEND PROPERTY KAVREL_DOS_PROGRAM_TARGETS ${target}_com)

  if(ARG_MAX_SIZE)
    add_test(NAME ${target}_com_fits_size_budget
             COMMAND ${CMAKE_COMMAND} -DFILE=${program} -DMAX_SIZE=${ARG_MAX_SIZE}
                     -P ${dos_dir}/check_size.cmake)
    set_tests_properties(${target}_com_fits_size_budget PROPERTIES LABELS dos)
  endif()
endfunction()
