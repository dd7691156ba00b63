# Small helpers so each folder's CMakeLists reads like a list of what it holds.

# Precompiled headers (TAMARISK_PCH): the outside headers nearly every file includes are parsed
# once per kind of target instead of once per file. GCC takes a precompiled header only in a
# compile with the same options (-O level, -fPIC, -g) in which every macro defined on the
# command line when the header was compiled is defined alike, so each kind of target has an
# owner of its own holding the fewest definitions, and the targets of that kind reuse it:
# tamarisk_pch_lib for the libraries and programs, tamarisk_pch_tests for the tests' own code
# (-O0). A header that does not fit would be ignored with a warning (-Winvalid-pch).
# tamarisk_pch_owner(name HEADERS ... LINK ... INCLUDES_OF ...): LINK gives the owner the
# definitions and headers of those targets, INCLUDES_OF only their headers.
function(tamarisk_pch_owner name)
    cmake_parse_arguments(A "" "" "HEADERS;LINK;INCLUDES_OF" ${ARGN})
    if(NOT TAMARISK_PCH)
        return()
    endif()
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/owner.cpp)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(${name} PRIVATE ${A_LINK})
    foreach(t ${A_INCLUDES_OF})
        target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${t},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_precompile_headers(${name} PRIVATE ${A_HEADERS})
endfunction()

# tamarisk_use_pch(target owner [MOC]): the target's files start from the owner's precompiled
# header. The file AUTOMOC generates for the target does not, unless MOC says the target has
# QObject classes of its own: without them it is empty, and loading the header would be the
# whole of its compile.
function(tamarisk_use_pch target owner)
    cmake_parse_arguments(A "MOC" "" "" ${ARGN})
    if(NOT TARGET ${owner})
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    if(NOT A_MOC)
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# tamarisk_library(name SOURCES ... DEPS ...): one static library per source folder.
function(tamarisk_library name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    tamarisk_use_pch(${name} tamarisk_pch_lib MOC)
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
    tamarisk_use_pch(${name} tamarisk_pch_tests)
    # Only one variable here: gtest_discover_tests flattens a multi-variable ENVIRONMENT value.
    # The test mains set the others (paths of the built programs, engine flags) themselves.
    set(props LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    if(A_SERIAL OR NOT A_LABEL STREQUAL "unit")
        list(APPEND props RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
