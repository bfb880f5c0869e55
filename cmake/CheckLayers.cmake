# Checks that the source folders form layers: every #include "..." of a source
# file names a file of its own folder or of a folder below it, so the include
# graph between folders runs downwards only and has no circle.
#
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
#
# The layers and what each may use directly are declared here, once; what a
# folder may include is everything it reaches through these lists. A folder of
# the tree that holds sources but is not declared fails the check, so a new
# folder has to take its place in the order first.

cmake_minimum_required(VERSION 3.25)

# folder -> the folders directly below it that it uses
set(_uses_platform "")
set(_uses_base "platform")
set(_uses_dataset "base")
set(_uses_engine/storage "base")
set(_uses_engine/index "engine/storage")
set(_uses_engine/table "engine/index")
set(_uses_engine/expr "engine/index")
set(_uses_engine/cursor "engine/table;engine/expr")
set(_uses_engine/components "engine/cursor;dataset")
set(_uses_stocktake "engine/components")
set(_uses_tools "stocktake")
set(_uses_app "stocktake")
set(_folders platform base dataset engine/storage engine/index engine/table engine/expr
    engine/cursor engine/components stocktake tools app)
# Checked apart from the layers: they sit beside the sources and may use any of
# them, but no source may include them.
set(_outside tests bench fuzz)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake")
endif()

# Everything each folder reaches, and a circle in the declaration itself.
foreach(_f IN LISTS _folders)
  set(_reach "")
  set(_todo ${_uses_${_f}})
  while(_todo)
    list(POP_FRONT _todo _g)
    if(_g STREQUAL _f)
      message(FATAL_ERROR "the declared layers form a circle through ${_f}")
    endif()
    if(NOT _g IN_LIST _reach)
      list(APPEND _reach ${_g})
      list(APPEND _todo ${_uses_${_g}})
    endif()
  endwhile()
  set(_reach_${_f} ${_reach})
endforeach()

# The folder a path (relative to SOURCE_DIR) belongs to: the longest declared
# folder it lies in, or its first component when none is declared.
function(_folder_of path out)
  set(_best "")
  foreach(_f IN LISTS _folders _outside)
    string(LENGTH "${_f}" _n)
    string(LENGTH "${_best}" _b)
    if(path MATCHES "^${_f}/" AND _n GREATER _b)
      set(_best ${_f})
    endif()
  endforeach()
  if(_best STREQUAL "")
    string(REGEX REPLACE "/.*" "" _best "${path}")
  endif()
  set(${out} ${_best} PARENT_SCOPE)
endfunction()

set(_errors "")
set(_checked 0)
file(GLOB_RECURSE _sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(_src IN LISTS _sources)
  if(_src MATCHES "^(build|\\.git)/" OR NOT _src MATCHES "/")
    continue()
  endif()
  _folder_of(${_src} _from)
  if(_from IN_LIST _outside)
    continue()
  endif()
  if(NOT _from IN_LIST _folders)
    list(APPEND _errors "${_src}: folder '${_from}' is not a declared layer")
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  file(STRINGS ${SOURCE_DIR}/${_src} _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" _inc "${_line}")
    # Includes relative to the file (Qt's generated files) stay in its folder.
    if(NOT _inc MATCHES "/" OR NOT EXISTS ${SOURCE_DIR}/${_inc})
      continue()
    endif()
    _folder_of(${_inc} _to)
    if(_to STREQUAL _from OR _to IN_LIST _reach_${_from})
      continue()
    endif()
    list(APPEND _errors "${_src}: includes ${_inc}, but ${_to} is not below ${_from}")
  endforeach()
endforeach()

if(_errors)
  list(LENGTH _errors _n)
  list(JOIN _errors "\n  " _text)
  message(FATAL_ERROR "${_n} include(s) against the layers:\n  ${_text}")
endif()
message(STATUS "layers: ${_checked} source files, every include runs downwards")
