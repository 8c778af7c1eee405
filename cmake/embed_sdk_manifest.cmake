# Build step (cmake -P): turns the SDK manifest template into a C++ source that
# carries the manifest text as bytes, together with the two download base URLs.
#   -DTEMPLATE=<resources/sdk_manifest.json.in> -DOUTPUT=<.cpp>
#   -DOFFICIAL_BASE=<url> -DMIRROR_BASE=<url>
# The URLs were checked at configure time (no quotes, blanks or backslashes).
foreach(_var TEMPLATE OUTPUT OFFICIAL_BASE MIRROR_BASE)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "embed_sdk_manifest: ${_var} is not set")
  endif()
endforeach()

file(READ "${TEMPLATE}" _text)
string(REPLACE "@ORVANE_SDK_OFFICIAL_BASE@" "${OFFICIAL_BASE}" _text "${_text}")
if(_text MATCHES "@[A-Za-z_]+@")
  message(FATAL_ERROR "embed_sdk_manifest: unknown placeholder ${CMAKE_MATCH_0} in ${TEMPLATE}")
endif()
# A manifest that does not parse is a defect of the build: stop here.
string(JSON _type ERROR_VARIABLE _json_error TYPE "${_text}" common)
if(_json_error)
  message(FATAL_ERROR "embed_sdk_manifest: ${TEMPLATE} is not valid: ${_json_error}")
endif()

string(HEX "${_text}" _hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n    " _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")

file(WRITE "${OUTPUT}.tmp" "// Generated from resources/sdk_manifest.json.in by cmake/embed_sdk_manifest.cmake.
#include <string_view>

namespace orvane::sdk_manifest_data {

namespace {
const unsigned char manifest_bytes[] = {
    ${_bytes}
};
}  // namespace

std::string_view manifest_text() {
    return {reinterpret_cast<const char*>(manifest_bytes), sizeof manifest_bytes};
}
std::string_view official_base() { return \"${OFFICIAL_BASE}\"; }
std::string_view mirror_base() { return \"${MIRROR_BASE}\"; }

}  // namespace orvane::sdk_manifest_data
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
