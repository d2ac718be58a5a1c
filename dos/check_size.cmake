# Fails when FILE is larger than MAX_SIZE bytes; prints its size either way.
#   cmake -DFILE=<file> -DMAX_SIZE=<bytes> -P check_size.cmake
if(NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${FILE} does not exist")
endif()
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
message("${name}: ${size} bytes (budget ${MAX_SIZE})")
if(size GREATER MAX_SIZE)
  message(FATAL_ERROR "${name} is ${size} bytes, over its budget of ${MAX_SIZE} bytes")
endif()
