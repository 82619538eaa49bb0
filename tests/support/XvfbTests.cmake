# Tests that need a real X display: each test process runs inside an Xvfb of its
# own (run-with-xvfb.sh), so such tests run side by side without sharing a
# display, window focus or keyboard. Needs the Debian packages xvfb (and, for
# tests that drive or photograph windows, xdotool, x11-utils, imagemagick).
#
#   lyrelle_run_under_xvfb(TARGET [SCREEN WxHxDEPTH])
#       every CTest test that runs TARGET (add_test or gtest_discover_tests)
#       runs inside its own X server; gtest_discover_tests must then use
#       DISCOVERY_MODE PRE_TEST so that the build itself needs no display.
#       A test with LYRELLE_XVFB_WM=icewm or openbox in its ENVIRONMENT runs
#       under that window manager (run-with-xvfb.sh --wm), none by default.
#   LYRELLE_RUN_WITH_XVFB
#       the command prefix, for an add_test of a script or another program.
#   lyrelle_quiet_x_errors(TARGET)
#       a test program that opens JUCE windows but is no JUCE application
#       handles X errors as a JUCE application does (see QuietXErrors.cpp).

find_package(X11 REQUIRED)

add_executable(x_intern_atoms "${CMAKE_CURRENT_LIST_DIR}/XInternAtoms.cpp")
target_link_libraries(x_intern_atoms PRIVATE X11::X11)
set_target_properties(x_intern_atoms PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests/support")

set(LYRELLE_RUN_WITH_XVFB
    "${CMAKE_CURRENT_LIST_DIR}/run-with-xvfb.sh"
    --atoms "${CMAKE_BINARY_DIR}/tests/support/x_intern_atoms")

function(lyrelle_quiet_x_errors target)
    target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuietXErrors.cpp")
    target_link_libraries(${target} PRIVATE X11::X11)
endfunction()

function(lyrelle_run_under_xvfb target)
    cmake_parse_arguments(ARG "" "SCREEN" "" ${ARGN})
    set(command ${LYRELLE_RUN_WITH_XVFB})
    if(ARG_SCREEN)
        list(APPEND command --screen "${ARG_SCREEN}")
    endif()
    list(APPEND command --)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${command}")
    add_dependencies(${target} x_intern_atoms)
endfunction()
