# Writes OUT/NAME.cpp and OUT/NAME.hpp: the files FILES (|-separated) under DIR,
# each compressed with BROTLI as one raw Brotli stream.
string(REPLACE "|" ";" FILES "${FILES}")
set(_data "")
set(_entries "")
set(_i 0)
foreach(_f IN LISTS FILES)
  file(RELATIVE_PATH _rel "${DIR}" "${_f}")
  set(_tmp "${OUT}/${NAME}.${_i}.br")
  execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${_tmp}" "${_f}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${_f}")
  endif()
  file(SIZE "${_f}" _size)
  file(READ "${_tmp}" _hex HEX)
  file(REMOVE "${_tmp}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _data "const unsigned char d${_i}[] = {${_bytes}};\n")
  string(APPEND _entries "        {\"/${_rel}\", {d${_i}, sizeof d${_i}}, ${_size}},\n")
  math(EXPR _i "${_i} + 1")
endforeach()

file(WRITE "${OUT}/${NAME}.hpp.tmp" "// Generated from ${DIR}; do not edit.
#pragma once
#include \"shell/page_assets.hpp\"
namespace orvane::pages {
shell::PageAssets ${NAME}();
}
")
file(WRITE "${OUT}/${NAME}.cpp.tmp" "// Generated from ${DIR}; do not edit.
#include \"pages/${NAME}.hpp\"
namespace {
${_data}}
namespace orvane::pages {
shell::PageAssets ${NAME}() {
    shell::PageAssets assets;
    assets.entries = {
${_entries}    };
    return assets;
}
}
")
foreach(_ext hpp cpp)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}/${NAME}.${_ext}.tmp" "${OUT}/${NAME}.${_ext}")
  file(REMOVE "${OUT}/${NAME}.${_ext}.tmp")
endforeach()
# The outputs must look newer than their inputs even when unchanged.
file(TOUCH_NOCREATE "${OUT}/${NAME}.hpp" "${OUT}/${NAME}.cpp")
