# The graph of a part's folder libraries, for the layering check (cmake/CheckLayering.cmake).

# velbo_graph_arrow(<property> <folder> <linked targets>...): records "<folder>: <folders>",
# naming velbo-studio-<x> and velbo-<x> as x; other targets (Qt, system libraries) are not drawn.
function(velbo_graph_arrow property folder)
  set(_folders "")
  foreach(_dep ${ARGN})
    if(_dep MATCHES "^velbo-studio-(.+)$")
      list(APPEND _folders ${CMAKE_MATCH_1})
    elseif(_dep MATCHES "^velbo-(.+)$")
      list(APPEND _folders ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(JOIN _folders " " _folders)
  set_property(GLOBAL APPEND PROPERTY ${property} "${folder}: ${_folders}")
endfunction()

# velbo_write_graph(<property> <file>): one line per recorded folder.
function(velbo_write_graph property file)
  get_property(_graph GLOBAL PROPERTY ${property})
  list(JOIN _graph "\n" _graph)
  file(WRITE ${file} "${_graph}\n")
endfunction()
