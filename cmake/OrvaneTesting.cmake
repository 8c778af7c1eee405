# The headers nearly every test compiles (googletest, googlemock, the JSON
# library, the standard library), precompiled once and reused by the tests.
# A test built with toolkit flags (GTK, X11 through pkg-config) defines macros
# the header was not built with, so it compiles without it.
if(ORVANE_BUILD_TESTS)
  file(WRITE "${CMAKE_BINARY_DIR}/orvane_test_pch.cpp" "// the precompiled test header's own object\n")
  add_library(orvane_test_pch OBJECT "${CMAKE_BINARY_DIR}/orvane_test_pch.cpp")
  target_link_libraries(orvane_test_pch PRIVATE orvane::json orvane::gmock orvane::gtest Threads::Threads)
  target_precompile_headers(orvane_test_pch PRIVATE
    <utility> <algorithm> <atomic> <chrono> <condition_variable> <functional> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <thread> <vector>
    <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp>)
  set_target_properties(orvane_test_pch PROPERTIES ORVANE_TEST_PCH ON)
endif()

# orvane_use_test_pch(TARGET LIBS...): the precompiled test header for a test
# program or test library, unless it links a toolkit.
function(orvane_use_test_pch target)
  foreach(_lib IN LISTS ARGN)
    if(_lib MATCHES "PkgConfig::|gtk")
      return()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES ORVANE_TEST_PCH ON)
  target_precompile_headers(${target} REUSE_FROM orvane_test_pch)
endfunction()

# Sanitizer builds run several times slower; their ctest limits scale with this.
set(ORVANE_TEST_TIMEOUT_SCALE 1 CACHE STRING "factor applied to every test's ctest time limit")

# orvane_test_timeout(NAME SECONDS): the test's ctest time limit, scaled.
function(orvane_test_timeout name seconds)
  math(EXPR _limit "${seconds} * ${ORVANE_TEST_TIMEOUT_SCALE}")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${_limit})
endfunction()

# orvane_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_MAIN] [ENV k=v ...])
# One ctest entry per test program. In the cross build it runs under wine
# (cmake/wine_test.sh) after the wine fixture has started wineserver.
function(orvane_test name)
  cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvane::gmock orvane::gtest Threads::Threads)
  orvane_use_test_pch(${name} ${T_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE orvane::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  if(ORVANE_WINDOWS)
    add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/cmake/wine_test.sh" "$<TARGET_FILE:${name}>")
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  orvane_test_timeout(${name} ${T_TIMEOUT})
  set(_env "ORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "ORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}" ${T_ENV})
  if(ORVANE_WINDOWS)
    list(APPEND _env "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix" "WINEDEBUG=-all")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
endfunction()

if(ORVANE_WINDOWS AND ORVANE_BUILD_TESTS)
  # Wine must be up before the first test, or ctest hangs on it: a wineserver
  # and wine's services started by a test inherit ctest's output pipe and keep
  # it open. So they start here, persistent, with stdio detached; the first run
  # also creates the prefix (no Mono/Gecko installers). A wine that cannot run
  # fails this fixture, and ctest then skips the Windows tests instead of hanging.
  # Wine's null graphics driver gives real Win32 windows without an X display;
  # wine's own processes read it when they start, so they are restarted after
  # it is set (a fresh prefix has them running already).
  set(_wine "${PROJECT_SOURCE_DIR}/cmake/wine.sh")
  add_test(NAME wine_start COMMAND sh -c
    "wineserver -p </dev/null >/dev/null 2>&1; WINEDLLOVERRIDES='mscoree,mshtml=' \"${_wine}\" cmd /c exit </dev/null >/dev/null 2>&1 && \"${_wine}\" reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 && wineserver -k </dev/null >/dev/null 2>&1; wineserver -w </dev/null >/dev/null 2>&1; wineserver -p </dev/null >/dev/null 2>&1 && \"${_wine}\" cmd /c exit </dev/null >/dev/null 2>&1")
  add_test(NAME wine_launcher_layout COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/wine_layout_test.sh")
  set_tests_properties(wine_launcher_layout PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  add_test(NAME wine_stop COMMAND sh -c "wineserver -k </dev/null >/dev/null 2>&1; true")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
endif()
