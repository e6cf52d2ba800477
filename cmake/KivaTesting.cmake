include(GoogleTest)

# kiva_add_test(NAME SOURCES... LIBS ... [LABELS ...]): one GoogleTest executable run through
# CTest. LABELS tag its tests (select with ctest -L, leave out with -LE).
function(kiva_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main kiva_test_support)
    set(label_properties)
    if(ARG_LABELS)
        set(label_properties LABELS "${ARG_LABELS}")
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
            ${label_properties})
endfunction()
