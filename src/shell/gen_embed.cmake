# Writes OUTPUT: a function SYMBOL in orvane::shell returning the bytes of
# SOURCE (string_view), or with ICON "<w>;<h>" an RGBA Icon of that size.
file(READ "${SOURCE}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
get_filename_component(_name "${SOURCE}" NAME)
if(ICON)
  list(GET ICON 0 _w)
  list(GET ICON 1 _h)
  math(EXPR _expect "${_w} * ${_h} * 4")
  if(NOT _size EQUAL _expect)
    message(FATAL_ERROR "${SOURCE}: ${_size} bytes, expected ${_expect} for ${_w}x${_h} RGBA")
  endif()
  set(_body "#include \"shell/app_context.hpp\"
namespace {
const unsigned char data[] = {${_bytes}};
}
namespace orvane::shell {
Icon ${SYMBOL}() { return Icon{{data, sizeof data}, ${_w}, ${_h}}; }
}
")
else()
  set(_body "#include <string_view>
namespace {
const unsigned char data[] = {${_bytes}0};
}
namespace orvane::shell {
std::string_view ${SYMBOL}() { return std::string_view(reinterpret_cast<const char*>(data), ${_size}); }
}
")
endif()
file(WRITE "${OUTPUT}" "// Generated from ${_name}; do not edit.\n${_body}")
