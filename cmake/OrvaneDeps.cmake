# Third-party libraries, the same names on both sides:
#   orvane::json   nlohmann-json (header-only)
#   orvane::boost  Boost headers (Beast/Asio)
#   orvane::gtest, orvane::gtest_main, orvane::gmock
# The cross build reaches the header-only libraries through a folder of links
# to their include directories, never through -isystem /usr/include.
find_package(Threads REQUIRED)

add_library(orvane_json INTERFACE)
add_library(orvane::json ALIAS orvane_json)
add_library(orvane_boost INTERFACE)
add_library(orvane::boost ALIAS orvane_boost)
# Boost 1.74's asio/awaitable.hpp uses std::exchange without including
# <utility>, which GCC 12 in C++20 mode no longer brings in on its own. A test
# with the precompiled test header has <utility> from it already, and a forced
# include before that header would make the compiler ignore it.
target_compile_options(orvane_boost INTERFACE
  "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<BOOL:$<TARGET_PROPERTY:ORVANE_TEST_PCH>>>>:SHELL:-include utility>")

if(ORVANE_WINDOWS)
  set(_xinc "${CMAKE_BINARY_DIR}/xinclude")
  file(MAKE_DIRECTORY "${_xinc}")
  foreach(_pair "nlohmann=/usr/include/nlohmann" "boost=/usr/include/boost")
    string(REPLACE "=" ";" _kv "${_pair}")
    list(GET _kv 0 _name)
    list(GET _kv 1 _target)
    if(NOT EXISTS "${_xinc}/${_name}")
      file(CREATE_LINK "${_target}" "${_xinc}/${_name}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(orvane_json SYSTEM INTERFACE "${_xinc}")
  target_include_directories(orvane_boost SYSTEM INTERFACE "${_xinc}")
  target_link_libraries(orvane_boost INTERFACE ws2_32 mswsock)
  target_compile_definitions(orvane_boost INTERFACE BOOST_ALL_NO_LIB BOOST_ERROR_CODE_HEADER_ONLY)

  if(ORVANE_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
    add_library(orvane::gtest ALIAS gtest)
    add_library(orvane::gtest_main ALIAS gtest_main)
    add_library(orvane::gmock ALIAS gmock)
  endif()
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(orvane_json INTERFACE nlohmann_json::nlohmann_json)
  find_package(Boost 1.74 REQUIRED)
  target_link_libraries(orvane_boost INTERFACE Boost::headers Threads::Threads)
  target_compile_definitions(orvane_boost INTERFACE BOOST_ERROR_CODE_HEADER_ONLY)
  if(ORVANE_BUILD_TESTS)
    find_package(GTest REQUIRED)
    add_library(orvane::gtest ALIAS GTest::gtest)
    add_library(orvane::gtest_main ALIAS GTest::gtest_main)
    add_library(orvane::gmock ALIAS GTest::gmock)
  endif()
  if(ORVANE_BUILD_BENCH)
    find_package(benchmark QUIET)
  endif()
endif()

# orvane_folder_library(NAME [DEPS ...]): the library of one src/ folder, made of
# the .cpp files directly in it. Folders may depend on each other in a cycle
# (the dispatcher calls the session, the session publishes into Shared); static
# libraries allow that.
function(orvane_folder_library name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT _src)
    set(_src "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${_src}" "// no sources yet\n")
  endif()
  add_library(orvane_${name} STATIC ${_src})
  add_library(orvane::${name} ALIAS orvane_${name})
  target_include_directories(orvane_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(orvane_${name} PUBLIC orvane::platform ${L_DEPS})
endfunction()
