include(GoogleTest)

# kiva_add_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT SECONDS]): one GoogleTest executable
# run through CTest. LABELS tag its tests (select with ctest -L, leave out with -LE); TIMEOUT
# replaces the test preset's limit for tests that take long by design. The sanitizer options
# come from the test preset's environment: a list here would be split by test discovery.
# Parameterised tests are named by their suite's name generator: NO_PRETTY_VALUES keeps the
# printed parameter (bytes of the case object, pointers) out of the test's name.
function(kiva_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main kiva_test_support)
    set(extra_properties)
    if(ARG_LABELS)
        list(APPEND extra_properties LABELS "${ARG_LABELS}")
    endif()
    if(ARG_TIMEOUT)
        list(APPEND extra_properties TIMEOUT ${ARG_TIMEOUT})
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        NO_PRETTY_VALUES
        PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen ${extra_properties})
endfunction()
