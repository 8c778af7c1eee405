# orvane_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [NO_MAIN] [ENV k=v ...])
# One ctest entry per test program. In the cross build it runs under wine
# (cmake/wine_test.sh) after the wine fixture has started wineserver.
function(orvane_test name)
  cmake_parse_arguments(T "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvane::gmock orvane::gtest Threads::Threads)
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
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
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
  add_test(NAME wine_start COMMAND sh -c
    "wineserver -p </dev/null >/dev/null 2>&1; WINEDLLOVERRIDES='mscoree,mshtml=' wine cmd /c exit </dev/null >/dev/null 2>&1 && wine reg add 'HKCU\\Software\\Wine\\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 && wineserver -k </dev/null >/dev/null 2>&1; wineserver -w </dev/null >/dev/null 2>&1; wineserver -p </dev/null >/dev/null 2>&1 && wine cmd /c exit </dev/null >/dev/null 2>&1")
  add_test(NAME wine_stop COMMAND sh -c "wineserver -k </dev/null >/dev/null 2>&1; true")
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
endif()
