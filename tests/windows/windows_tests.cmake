# The unit tests of the Windows variants alone.
set(BRIVET_WINDOWS_TESTS
  windows/platform_win32_test.cpp
  windows/serial_endpoint_win32_test.cpp
  windows/serial_setting_win32_test.cpp
)

# Under wine: every test program runs in a prefix of the build's own, made once and warmed, with
# its server kept up, so that no run pays for wine's set-up or prints its chatter.
find_program(BRIVET_WINESERVER NAMES wineserver wineserver64
  PATHS /usr/lib/wine /usr/lib64/wine)
if(NOT BRIVET_WINE64 OR NOT BRIVET_WINESERVER)
  message(FATAL_ERROR "The Windows tests run under wine: install wine and wine64 (apt-get "
    "install wine wine64), or configure with -DBUILD_TESTING=OFF")
endif()
set(BRIVET_WINEPREFIX "${PROJECT_BINARY_DIR}/wine-prefix" CACHE PATH
  "The wine prefix the Windows tests run in")
set(BRIVET_WINE_PREFIX_COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/windows/wine_prefix.sh"
  "${BRIVET_WINEPREFIX}" "${BRIVET_WINE64}" "${BRIVET_WINESERVER}")
# What every test program and test discovery run under.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${BRIVET_WINEPREFIX}" WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" "${BRIVET_WINE64}")

# At every build, before the tests are listed; and as the first test, for a ctest run long
# after the build, when the server has gone.
add_custom_target(brivet_wine_prefix COMMAND ${BRIVET_WINE_PREFIX_COMMAND}
  COMMENT "Getting the wine prefix ready" VERBATIM)
add_test(NAME wine_prefix COMMAND ${BRIVET_WINE_PREFIX_COMMAND})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 120)
# And the last: no wine program outlives the run.
add_test(NAME wine_prefix_stop COMMAND ${BRIVET_WINE_PREFIX_COMMAND} stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 60)

# The door under a BBS that lends it the caller's socket through DOOR32.SYS: the launcher plays
# both, and starts the brivet.exe beside it.
add_executable(door32_launcher windows/door32_launcher.cpp)
target_link_libraries(door32_launcher PRIVATE ws2_32 brivet_warnings)
target_compile_definitions(door32_launcher PRIVATE _WIN32_WINNT=0x0602 NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_options(door32_launcher PRIVATE -static)
set_target_properties(door32_launcher PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(door32_launcher brivet)
foreach(case bytes hang-up not-open)
  add_test(NAME Door32Socket.${case} COMMAND door32_launcher ${case})
  set_tests_properties(Door32Socket.${case} PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED wine_prefix)
endforeach()
# The usage screen and the file errors, as the Linux door gives them.
add_test(NAME WindowsDoor.MessagesAndStatusesAreTheLinuxDoors COMMAND door32_launcher messages)
set_tests_properties(WindowsDoor.MessagesAndStatusesAreTheLinuxDoors PROPERTIES TIMEOUT 60
  FIXTURES_REQUIRED wine_prefix)
# And a door that connects back to the BBS, which listens for it.
add_test(NAME ConnectBack.EveryByteAndTheConnectionThroughTheWait
  COMMAND door32_launcher connect-back)
set_tests_properties(ConnectBack.EveryByteAndTheConnectionThroughTheWait PROPERTIES TIMEOUT 60
  FIXTURES_REQUIRED wine_prefix)

# The door on a COM port: wine maps COMn to a pty (a link in the prefix's dosdevices), whose
# master the test plays the caller on. It needs Python for the pty; without it the tests are
# left out, and configure says so.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(port 21)
  foreach(case bytes hang-up lent-bytes lent-hang-up)
    add_test(NAME ComPortPty.${case}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/com_port_pty_test.py
        ${BRIVET_WINEPREFIX} ${BRIVET_WINE64} $<TARGET_FILE:brivet> ${case} COM${port}
        $<TARGET_FILE:door32_launcher>)
    set_tests_properties(ComPortPty.${case} PROPERTIES TIMEOUT 60 FIXTURES_REQUIRED wine_prefix)
    # Each test its own port, so that they run side by side.
    math(EXPR port "${port} + 1")
  endforeach()
else()
  message(STATUS "No Python 3: the COM port tests under wine are left out")
endif()
