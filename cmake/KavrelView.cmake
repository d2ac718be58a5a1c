# What a part of the tree may include.  Every include names its folder from
# the top ("serial/serial.h", "hw/platform.h"), and no target has the source
# tree itself on its include path: each gets views, folders in the build
# tree that hold links to exactly the folders or headers it may use.
#
#   kavrel_view(<out_var> <name> <entry>...)
#
# makes ${CMAKE_BINARY_DIR}/views/<name>/ with a link to each entry (a
# folder or a header, relative to the top of the sources) at the same place,
# and sets <out_var> to it.  A layer's view is its target's INTERFACE (or
# PUBLIC) include directory, so a part sees a layer only by linking it: the
# layers link downwards only, and an upward include is "No such file".
function(kavrel_view out_var name)
  set(dir ${CMAKE_BINARY_DIR}/views/${name})
  set(entries "${ARGN}")
  set(listed "")
  if(EXISTS ${dir}/.entries)
    file(READ ${dir}/.entries listed)
  endif()
  if(NOT listed STREQUAL entries)
    file(REMOVE_RECURSE ${dir})
    foreach(entry IN LISTS entries)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry})
        message(FATAL_ERROR "kavrel_view(${name}): no ${entry} in the sources")
      endif()
      get_filename_component(parent ${dir}/${entry} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${dir}/${entry} SYMBOLIC)
    endforeach()
    file(WRITE ${dir}/.entries "${entries}")
  endif()
  set(${out_var} ${dir} PARENT_SCOPE)
endfunction()
