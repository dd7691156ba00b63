# Small helpers so each folder's CMakeLists reads like a list of what it holds.

# tamarisk_library(name SOURCES ... DEPS ...): one static library per source folder.
function(tamarisk_library name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# tamarisk_test(name LABEL unit|pane|e2e SOURCES ... DEPS ... [TIMEOUT s] [SERIAL] [GUI]):
# a GoogleTest binary whose cases are discovered when ctest runs. Every case runs in its
# own process, with its own temporary data folder set up by tests/support. GUI gives the
# binary a main() that builds a QApplication first (offscreen unless DISPLAY is chosen).
function(tamarisk_test name)
    cmake_parse_arguments(A "SERIAL;GUI" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
    if(NOT A_LABEL)
        set(A_LABEL unit)
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    add_executable(${name} ${A_SOURCES})
    if(A_GUI)
        target_link_libraries(${name} PRIVATE tamarisk_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE tamarisk_test_main)
    endif()
    target_link_libraries(${name} PRIVATE tamarisk_test_support ${A_DEPS} GTest::gtest GTest::gmock)
    # Only one variable here: gtest_discover_tests flattens a multi-variable ENVIRONMENT value.
    # The test mains set the others (paths of the built programs, engine flags) themselves.
    set(props LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    if(A_SERIAL OR NOT A_LABEL STREQUAL "unit")
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
